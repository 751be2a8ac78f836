// Setup in portable use: the real Uninstall.exe, run with -setup from a folder of its own that
// also holds a settings file "Tolvik.ini". The choices then live in that file, the registry's
// product keys stay as they are, and the file's switches decide whether Windows is touched at all
// and whether the file is written back.
#include "resources/setup_dialog_ids.h"
#include "storage/data_folders.h"

#include "common/setup_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// The Windows version seam of the test build: the Windows 11 branches run under Wine too.
const std::vector<std::wstring> Windows11 = {L"TOLVIK_TEST_OS_VERSION=10.0.22631",
                                             L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 11 Pro"};

// The installer passes its options in these; a test must not inherit them.
const std::vector<std::wstring> NoInstaller = {L"sfxcmd=", L"sfxname="};

std::optional<std::wstring> RegString(HKEY root, const std::wstring& key, const std::wstring& name,
                                      REGSAM view = 0) {
    std::wstring value;
    if (!ReadString(root, key, name, value, view))
        return std::nullopt;
    return value;
}

// The part of a settings line before the first "=".
std::wstring_view LineName(std::wstring_view line) {
    return line.substr(0, line.find(L'='));
}

bool AnyExists(std::initializer_list<int> csidls, std::wstring_view name) {
    return std::any_of(csidls.begin(), csidls.end(), [&](int csidl) {
        return PathExists(ShellFolder(csidl) + L"\\" + std::wstring(name));
    });
}

// A copy of the program and the stand-ins of the archiver's components in a folder of their own;
// everything setup may write removed before the test and put back after it.
class PortableSetup : public testing::Test {
  protected:
    void SetUp() override {
        for (const wchar_t* name : {L"Uninstall.exe", L"Tolvik.exe", L"zovext.dll", L"zovext32.dll",
                                    L"ZovExtInstaller.exe", L"ZovExtPackage.msix"})
            ASSERT_TRUE(CopyFileW(BinFile(name).c_str(), (folder_ / name).c_str(), FALSE))
                << "copy " << name;
        exe_ = folder_ / L"Uninstall.exe";
    }

    ProcessResult RunSilentSetup(std::wstring_view initFlags,
                                 const std::vector<std::wstring>& environment = {}) const {
        std::vector<std::wstring> variables = NoInstaller;
        variables.insert(variables.end(), environment.begin(), environment.end());
        return RunProcess(exe_, L"-setup -s -init" + std::wstring(initFlags), folder_.Path(),
                          variables);
    }

    std::wstring InstallerLog() const { return folder_ / L"ZovExtInstaller.log"; }

    SetupFootprint footprint_;
    TempFolder folder_{L"Tolvik portable"};
    std::wstring exe_;
};

TEST_F(PortableSetup, SilentSetupKeepsTheChoicesInTheFileAndIntegratesWithWindows) {
    struct Case {
        const char* registry;
        std::vector<std::pair<std::wstring, DWORD>> storedInRegistry; // under Software\Tolvik
    };
    const Case cases[] = {
        {"no product key in the registry", {}},
        {"other choices in the registry",
         {{L"Setup\\.gz|Set", 1}, {L"Setup\\.xz|Set", 0}, {L"Setup\\Links|Desktop", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        SetupFootprint footprint;
        DeleteFileW(InstallerLog().c_str());
        for (const auto& [where, value] : c.storedInRegistry) {
            const std::wstring key = L"Software\\Tolvik\\" + where.substr(0, where.find(L'|'));
            ASSERT_EQ(WriteValue(HKCU, key, where.substr(where.find(L'|') + 1), REG_DWORD, &value,
                                 sizeof value),
                      ERROR_SUCCESS);
        }
        // Another program owns ".zip": what setup remembers of it goes into the file.
        ASSERT_EQ(WriteString(HKCR, L".zip", L"", L"OtherZip.Archive"), ERROR_SUCCESS);
        const std::vector<WatchedRegKey> productKeys = {
            {HKCU, L"Software\\Tolvik", 0},
            {HKLM, L"Software\\Tolvik", 0},
            {HKLM, L"Software\\Tolvik", KEY_WOW64_32KEY}};
        const std::vector<RegTreeSnapshot> productKeysBefore = TakeSnapshots(productKeys);

        // As the archiver leaves it: UTF-8, LF, a comment and a section header; switches missing.
        PortableSettingsFile settings(folder_.Path(),
                                      "; Tolvik portable settings\n"
                                      "[Settings]\n"
                                      "HKCU\\Setup\\.gz\\Set=0\n"
                                      "HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"\n"
                                      "HKCU\\Paths\\Data=bin:0A0B\n"
                                      "Global\\Integration=1\n");
        ASSERT_TRUE(settings.Written());

        ProcessResult setup = RunSilentSetup(L"A1100001D1M1P1S1", Windows11);
        ASSERT_TRUE(setup.finished);
        EXPECT_EQ(setup.exitCode, 0u);

        // The file: rewritten as UTF-16 with CR LF, sorted, entries only, switches added.
        const std::optional<std::vector<std::wstring>> lines =
            ReadWrittenSettingsFile(settings.Path());
        ASSERT_TRUE(lines.has_value()) << "UTF-16LE with byte-order mark and CR LF";
        EXPECT_TRUE(std::is_sorted(lines->begin(), lines->end(),
                                   [](const std::wstring& a, const std::wstring& b) {
                                       return LineName(a) < LineName(b);
                                   }));
        for (const std::wstring& line : *lines) {
            const bool letterFirst = !line.empty() && ((line[0] >= L'A' && line[0] <= L'Z') ||
                                                       (line[0] >= L'a' && line[0] <= L'z'));
            EXPECT_TRUE(letterFirst && line.find(L'=') != std::wstring::npos)
                << "not an entry: " << line;
        }
        const std::pair<const wchar_t*, std::wstring> expected[] = {
            {L"Global\\AppData", L"1"},
            {L"Global\\Integration", L"1"},
            {L"Global\\SaveSettings", L"1"},
            {L"HKCU\\Setup\\.zov\\Set", L"1"}, // the init flags
            {L"HKCU\\Setup\\.zip\\Set", L"1"},
            {L"HKCU\\Setup\\.cab\\Set", L"0"},
            {L"HKCU\\Setup\\.tar\\Set", L"1"},
            {L"HKCU\\Setup\\.gz\\Set", L"0"}, // the file's, not the registry's
            {L"HKCU\\Setup\\.xz\\Set", L"1"}, // the default, not the registry's
            {L"HKCU\\Setup\\Links\\Desktop", L"1"},
            {L"HKCU\\Setup\\Links\\StartMenu", L"1"},
            {L"HKCU\\Setup\\Links\\Programs", L"1"},
            {L"HKCU\\Setup\\ShellExt", L"1"},
            {L"HKCU\\Setup\\NewContextMenu", L"1"}, // the Windows 11 package was installed
            {L"HKCU\\Setup\\.zip\\Exist", L"1"},
            {L"HKCU\\Setup\\.zip\\Type", L"\"OtherZip.Archive\""},
            {L"HKCU\\Setup\\MenuItems\\AlwaysArc", L"\"*.iso\""},
            {L"HKCU\\Paths\\Data", L"bin:0A0B"},
            {L"HKLM\\exe64", L"\"" + (folder_ / L"Tolvik.exe") + L"\""}, // the product key
        };
        for (const auto& [name, value] : expected)
            EXPECT_EQ(SettingsLineValue(*lines, name), value) << name;
        EXPECT_EQ(SettingsFileLeftovers(folder_.Path()), std::vector<std::wstring>());

        // The registry's product keys: as they were.
        EXPECT_EQ(ChangedSince(productKeys, productKeysBefore), std::vector<std::wstring>());

        // Windows: associations, shell extensions, application path, uninstall entry, links and
        // the Windows 11 package, as without a settings file.
        EXPECT_EQ(RegString(HKCR, L".zov", L""), L"Tolvik");
        EXPECT_EQ(RegString(HKCR, L".zip", L""), L"Tolvik.ZIP");
        EXPECT_NE(RegString(HKCR, L".cab", L""), L"Tolvik");
        EXPECT_NE(RegString(HKCR, L".gz", L""), L"Tolvik");
        for (const ShellExtensionModule& module : ShellExtensionModules)
            EXPECT_TRUE(KeyExists(HKCR, L"CLSID\\" + std::wstring(module.clsid),
                                  module.is32 ? KEY_WOW64_32KEY : 0))
                << std::wstring(module.moduleFile);
        for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
            EXPECT_EQ(RegString(HKLM, Absolute(AppPathsKey), L"", view), folder_ / L"Tolvik.exe");
        EXPECT_EQ(RegString(HKLM, Absolute(UninstallEntryKey), L"UninstallString"),
                  L"\"" + exe_ + L"\"");
        EXPECT_TRUE(
            AnyExists({CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY}, ShortcutFileName));
        EXPECT_TRUE(AnyExists({CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU}, ShortcutFileName));
        EXPECT_TRUE(AnyExists({CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}, ProgramGroupName));
        EXPECT_EQ(AwaitFileLines(InstallerLog()), std::vector<std::string>{"-install"})
            << "the context menu package installer ran once, without -extall";
    }
}

// A portable setup killed after the choices are applied (here while the completion dialog is
// open) has already saved the file: the previous owner of ".zip" is remembered in it, in the copy
// for the archiver and in the one the uninstall trusts.
TEST_F(PortableSetup, KilledAfterApplyingTheFileHoldsTheRememberedOwner) {
    SetupFootprint footprint;
    ASSERT_EQ(WriteString(HKCR, L".zip", L"", L"OtherZip.Archive"), ERROR_SUCCESS);
    PortableSettingsFile settings(folder_.Path(), "HKCU\\Setup\\.gz\\Set=0\n");
    ASSERT_TRUE(settings.Written());
    {
        ChildProcess setup(exe_, L"-setup", folder_.Path());
        ASSERT_TRUE(setup.Started());
        HWND dialog = setup.WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        bool completionShown = false;
        for (int waited = 0; waited < 600 && !completionShown; ++waited) {
            Sleep(50);
            for (HWND window : ProcessDialogs(setup.Id()))
                completionShown |= !IsSetupDialog(window);
        }
        ASSERT_TRUE(completionShown) << "the completion dialog did not open";
        ASSERT_EQ(RegString(HKCR, L".zip", L""), L"Tolvik.ZIP") << "the choices were applied";
    } // killed here, with the completion dialog open

    const std::optional<std::vector<std::wstring>> lines = ReadWrittenSettingsFile(settings.Path());
    ASSERT_TRUE(lines.has_value()) << "the file was saved";
    for (const wchar_t* copy : {L"HKCU", L"HKLM"}) {
        const std::wstring key = std::wstring(copy) + L"\\Setup\\.zip\\";
        EXPECT_EQ(SettingsLineValue(*lines, key + L"Exist"), L"1") << key;
        EXPECT_EQ(SettingsLineValue(*lines, key + L"Type"), L"\"OtherZip.Archive\"") << key;
    }
    EXPECT_EQ(SettingsLineValue(*lines, L"HKCU\\Setup\\.zip\\Set"), L"1") << "the choices too";
}

TEST_F(PortableSetup, IntegrationOffLeavesWindowsAloneAndStillKeepsTheChoices) {
    ASSERT_EQ(WriteString(HKCR, L".zip", L"", L"OtherZip.Archive"), ERROR_SUCCESS);
    const std::vector<WatchedRegKey> watched = RegistryTouchedByIntegration();
    const std::vector<RegTreeSnapshot> before = TakeSnapshots(watched);
    PortableSettingsFile settings(
        folder_.Path(),
        SettingsFileBytes({L"Global\\Integration=0", L"HKCU\\Setup\\Links\\StartMenu=0"}));
    ASSERT_TRUE(settings.Written());

    // Windows 11 with shell integration chosen: the package installer would run.
    ProcessResult setup = RunSilentSetup(L"A1100001D1M1P1S1", Windows11);
    ASSERT_TRUE(setup.finished);
    EXPECT_EQ(setup.exitCode, 0u);

    EXPECT_EQ(ChangedSince(watched, before), std::vector<std::wstring>());
    for (const std::wstring& place : ShortcutPlaces())
        EXPECT_FALSE(PathExists(place)) << place;
    EXPECT_FALSE(PathExists(InstallerLog())) << "the package installer was started";

    const std::optional<std::vector<std::wstring>> lines = ReadWrittenSettingsFile(settings.Path());
    ASSERT_TRUE(lines.has_value());
    const std::pair<const wchar_t*, std::optional<std::wstring>> expected[] = {
        {L"Global\\Integration", L"0"},
        {L"HKCU\\Setup\\.zov\\Set", L"1"},
        {L"HKCU\\Setup\\.zip\\Set", L"1"},
        {L"HKCU\\Setup\\ShellExt", L"1"},
        {L"HKCU\\Setup\\Links\\Desktop", L"1"},
        {L"HKCU\\Setup\\Links\\StartMenu", L"1"},
        // Nothing of Windows is read either: ".zip" seems to have had no key and no type.
        {L"HKCU\\Setup\\.zip\\Exist", L"0"},
        {L"HKCU\\Setup\\.zip\\Type", L"\"\""},
        {L"HKCU\\Setup\\NewContextMenu", std::nullopt},
        {L"HKLM\\exe64", L"\"" + (folder_ / L"Tolvik.exe") + L"\""},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(SettingsLineValue(*lines, name), value) << name;
}

TEST_F(PortableSetup, ShellIntegrationBoxIsDisabledWhenTheFileTurnsIntegrationOff) {
    const std::pair<const char*, bool> cases[] = {{"Global\\Integration=1\r\n", true},
                                                  {"Global\\Integration=0\r\n", false}};
    for (const auto& [file, enabled] : cases) {
        SCOPED_TRACE(file);
        PortableSettingsFile settings(folder_.Path(), file);
        ASSERT_TRUE(settings.Written());
        ChildProcess setup(exe_, L"-setup", folder_.Path());
        ASSERT_TRUE(setup.Started());
        HWND dialog = setup.WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, IDC_SHELLEXT)) != FALSE, enabled);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_ASSOCZOV)));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        const std::optional<DWORD> exitCode = setup.Wait();
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, 1u);
    }
}

TEST_F(PortableSetup, SaveSettingsOffLeavesTheFileAsItWas) {
    // Written by hand: UTF-8, LF, a comment and a switch value of 7. Any save would change it.
    const std::string file = "; kept as written\n"
                             "Global\\SaveSettings=0\n"
                             "Global\\Integration=7\n"
                             "HKCU\\Setup\\.zip\\Set=0\n";
    PortableSettingsFile settings(folder_.Path(), file);
    ASSERT_TRUE(settings.Written());

    ProcessResult setup = RunSilentSetup(L"A1");
    ASSERT_TRUE(setup.finished);
    EXPECT_EQ(setup.exitCode, 0u);

    EXPECT_EQ(ReadFileBytes(settings.Path()), file);
    EXPECT_EQ(SettingsFileLeftovers(folder_.Path()), std::vector<std::wstring>());
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Tolvik")) << "the choices went to the file only";
    // The file was read all the same: ".zip" stays unassociated as it says, ".zov" is taken.
    EXPECT_EQ(RegString(HKCR, L".zov", L""), L"Tolvik");
    EXPECT_NE(RegString(HKCR, L".zip", L""), L"Tolvik.ZIP");
}

// The archiver's per-user settings file: an elevated setup keeps the user's choices there, where
// the archiver reads them, and leaves the user's product key in the registry alone. Its switches
// count for nothing here: Windows is integrated all the same.
TEST_F(PortableSetup, TheChoicesGoIntoThePerUserSettingsFile) {
    std::wstring dataFolder;
    ASSERT_FALSE(GetAppDataFolder(dataFolder)) << "the per-user data folder is there already";
    ASSERT_TRUE(CreateDirectoryW(dataFolder.c_str(), nullptr));
    const std::vector<WatchedRegKey> userKey = {{HKCU, L"Software\\Tolvik", 0}};
    const std::vector<RegTreeSnapshot> before = TakeSnapshots(userKey);
    {
        PortableSettingsFile settings(
            dataFolder, SettingsFileBytes({L"Global\\Integration=0", L"HKCU\\Setup\\.gz\\Set=1"}));
        ASSERT_TRUE(settings.Written());

        ProcessResult setup = RunSilentSetup(L"A1100001D1M1P1S1");
        ASSERT_TRUE(setup.finished);
        EXPECT_EQ(setup.exitCode, 0u);

        const std::optional<std::vector<std::wstring>> lines =
            ReadWrittenSettingsFile(settings.Path());
        ASSERT_TRUE(lines.has_value());
        const std::pair<const wchar_t*, std::optional<std::wstring>> expected[] = {
            {L"Global\\Integration", L"0"}, // kept as it stood
            {L"HKCU\\Setup\\.zov\\Set", L"1"},
            {L"HKCU\\Setup\\.cab\\Set", L"0"},
            {L"HKCU\\Setup\\.gz\\Set", L"1"},
            {L"HKCU\\Setup\\Links\\Desktop", L"1"},
            {L"HKCU\\Setup\\ShellExt", L"1"},
            {L"HKLM\\exe64", std::nullopt}, // the machine's part is not the user's
        };
        for (const auto& [name, value] : expected)
            EXPECT_EQ(SettingsLineValue(*lines, name), value) << name;
        EXPECT_EQ(SettingsFileLeftovers(dataFolder), std::vector<std::wstring>());
        EXPECT_EQ(ChangedSince(userKey, before), std::vector<std::wstring>())
            << "the choices went to the file only";
        EXPECT_EQ(RegString(HKCR, L".zov", L""), L"Tolvik") << "Windows is integrated";
        EXPECT_EQ(RegString(HKLM, L"Software\\Tolvik", L"exe64"), folder_ / L"Tolvik.exe");
    }
    EXPECT_TRUE(RemoveDirectoryW(dataFolder.c_str()));
}

} // namespace
