// Uninstall in portable use: an installation folder registered with a settings file "Tolvik.ini"
// beside the program, then "Uninstall.exe -s" as a process, the real self-removal script and
// cmd.exe. The user's and the machine's product settings go from the file, the registry's product
// keys stay as they are, and with integration switched off Windows is not touched at all.
#include "common/setup_test_support.h"
#include "common/uninstall_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::vector<std::wstring> Windows11 = {L"TOLVIK_TEST_OS_VERSION=10.0.22631",
                                             L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 11 Pro"};

// Keys the registration writes under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE (in the view given).
std::vector<WatchedRegKey> RegistrationKeys() {
    std::vector<WatchedRegKey> keys = {
        {HKCR, L".zov", 0},
        {HKCR, L"Tolvik", 0},
        {HKCR, L"Tolvik.ZIP", 0},
        {HKCR, L".rev", 0},
        {HKCR, L"Folder\\shellex\\DragDropHandlers\\Tolvik", 0},
        {HKLM, Absolute(AppPathsKey), 0},
        {HKLM, Absolute(UninstallEntryKey), 0},
    };
    for (const ShellExtensionModule& module : ShellExtensionModules)
        keys.push_back({HKCR, L"CLSID\\" + std::wstring(module.clsid),
                        module.is32 ? REGSAM{KEY_WOW64_32KEY} : REGSAM{0}});
    return keys;
}

std::optional<std::wstring> RegString(HKEY root, const std::wstring& key,
                                      const std::wstring& name) {
    std::wstring value;
    if (!ReadString(root, key, name, value))
        return std::nullopt;
    return value;
}

TEST(PortableUninstall, SilentUninstallEmptiesTheFilesProductKeysAndObeysItsIntegrationSwitch) {
    for (const bool integration : {false, true}) {
        SCOPED_TRACE(integration ? "integration on" : "integration off");
        SetupFootprint footprint;
        // The user's own program owns ".zip", with a "New" entry of its own.
        ScratchRegKey otherClass(HKCR, L"OtherZip.Archive");
        ASSERT_EQ(WriteString(HKCR, L"OtherZip.Archive", L"", L"Other archive"), ERROR_SUCCESS);
        ASSERT_EQ(WriteString(HKCR, L".zip", L"", L"OtherZip.Archive"), ERROR_SUCCESS);
        ASSERT_EQ(WriteString(HKCR, L".zip\\ShellNew", L"FileName", L"C:\\Other\\empty.zip"),
                  ERROR_SUCCESS);
        // The registry's product keys hold the settings of an installation that is not portable.
        ASSERT_EQ(WriteString(HKCU, L"Software\\Tolvik\\General", L"Marker", L"registry"),
                  ERROR_SUCCESS);
        ASSERT_EQ(WriteString(HKLM, L"Software\\Tolvik", L"Marker", L"registry"), ERROR_SUCCESS);
        const std::vector<WatchedRegKey> productKeys = {
            {HKCU, L"Software\\Tolvik", 0},
            {HKLM, L"Software\\Tolvik", 0},
            {HKLM, L"Software\\Tolvik", KEY_WOW64_32KEY}};
        const std::vector<RegTreeSnapshot> productKeysBefore = TakeSnapshots(productKeys);

        TempFolder programs(L"Program Files");
        const std::wstring install = programs / L"Tolvik";
        auto installed = [&](std::wstring_view name) {
            return install + L"\\" + std::wstring(name);
        };
        SelfRemovalWait scriptEnds;
        PutInstallation(install, "Tolvik.exe\r\nzovext.dll\r\nzovext32.dll\r\n"
                                 "ZovExtInstaller.exe\r\nZovExtPackage.msix\r\n"
                                 "probe_setup.exe\r\nUninstall.exe\r\n");
        if (HasFatalFailure())
            return;

        // Setup in portable use: associations, shell extensions, links; the choices and the
        // remembered owner of ".zip" in the file.
        PortableSettingsFile settings(install, SettingsFileBytes({L"Global\\Integration=1"}));
        ASSERT_TRUE(settings.Written());
        ProcessResult setup =
            RunProcess(installed(L"probe_setup.exe"), L"A1100001D1M1P1S1", install);
        ASSERT_TRUE(setup.finished);
        ASSERT_EQ(setup.exitCode, 0u);
        ASSERT_EQ(RegString(HKCR, L".zip", L""), L"Tolvik.ZIP");
        for (const WatchedRegKey& key : RegistrationKeys())
            ASSERT_TRUE(KeyExists(key.root, key.path, key.view)) << "setup wrote " << key.path;
        ASSERT_TRUE(PathExists(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Tolvik.lnk"));
        std::optional<std::vector<std::wstring>> lines = ReadWrittenSettingsFile(settings.Path());
        ASSERT_TRUE(lines.has_value());
        ASSERT_EQ(SettingsLineValue(*lines, L"HKCU\\Setup\\.zip\\Type"), L"\"OtherZip.Archive\"");
        ASSERT_TRUE(SettingsLineValue(*lines, L"HKLM\\exe64").has_value());

        // A settings file that has been in use for a while, switched as the case says.
        std::vector<std::wstring> inUse;
        for (const std::wstring& line : *lines)
            if (!line.starts_with(L"Global\\Integration="))
                inUse.push_back(line);
        for (const wchar_t* line :
             {L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"", L"HKCU\\Paths\\Data=bin:0A0B",
              L"HKLM\\Capabilities\\Extra=\"x\"", L"HKCUnot\\Kept=1", L"Misc\\Note=\"kept\""})
            inUse.emplace_back(line);
        inUse.emplace_back(integration ? L"Global\\Integration=1" : L"Global\\Integration=0");
        ASSERT_TRUE(WriteFileBytes(settings.Path(), SettingsFileBytes(inUse)));
        const std::vector<WatchedRegKey> watched = RegistryTouchedByIntegration();
        const std::vector<RegTreeSnapshot> watchedBefore = TakeSnapshots(watched);

        // Uninstall, silently, as an administrator's script would, on Windows 11.
        std::vector<std::wstring> environment = {L"sfxcmd=", L"sfxname="};
        environment.insert(environment.end(), Windows11.begin(), Windows11.end());
        ProcessResult uninstall =
            RunProcess(installed(L"Uninstall.exe"), L"-s", install, environment);
        ASSERT_TRUE(uninstall.finished);
        EXPECT_EQ(uninstall.exitCode, 0u);

        // The file: every HKCU\ and HKLM\ entry gone, the rest as it was, written anew.
        const std::optional<std::vector<std::wstring>> left =
            ReadWrittenSettingsFile(settings.Path());
        ASSERT_TRUE(left.has_value()) << "UTF-16LE with byte-order mark and CR LF";
        EXPECT_EQ(*left,
                  (std::vector<std::wstring>{
                      L"Global\\AppData=1",
                      integration ? L"Global\\Integration=1" : L"Global\\Integration=0",
                      L"Global\\SaveSettings=1", L"HKCUnot\\Kept=1", L"Misc\\Note=\"kept\""}));
        EXPECT_EQ(SettingsFileLeftovers(install), std::vector<std::wstring>());
        EXPECT_EQ(ChangedSince(productKeys, productKeysBefore), std::vector<std::wstring>())
            << "the registry's product keys are not the portable installation's";

        // The installed files are gone; the settings file keeps the folder.
        for (const wchar_t* name : {L"Tolvik.exe", L"zovext.dll", L"ZovExtInstaller.exe"})
            EXPECT_FALSE(PathExists(installed(name))) << name;
        for (int i = 0; i < 300 && PathExists(installed(L"Uninstall.exe")); ++i)
            Sleep(100);
        EXPECT_FALSE(PathExists(installed(L"Uninstall.exe"))) << "the script removed the program";
        EXPECT_TRUE(PathExists(settings.Path()));

        if (integration) {
            // The registration is gone, ".zip" is its owner's again, the package was removed.
            for (const WatchedRegKey& key : RegistrationKeys())
                EXPECT_FALSE(KeyExists(key.root, key.path, key.view))
                    << "left behind: " << key.path;
            EXPECT_EQ(RegString(HKCR, L".zip", L""), L"OtherZip.Archive");
            EXPECT_EQ(RegString(HKCR, L".zip\\ShellNew", L"FileName"), L"C:\\Other\\empty.zip");
            for (const std::wstring& place : ShortcutPlaces())
                EXPECT_FALSE(PathExists(place)) << place;
            EXPECT_NE(ReadFileBytes(installed(L"ZovExtInstaller.log")).find("-Uninstall"),
                      std::string::npos)
                << "the package installer was asked to remove the package";
        } else {
            // Windows as it was: associations, shell extensions, links, package.
            EXPECT_EQ(ChangedSince(watched, watchedBefore), std::vector<std::wstring>());
            EXPECT_TRUE(PathExists(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Tolvik.lnk"));
            EXPECT_FALSE(PathExists(installed(L"ZovExtInstaller.log")))
                << "the package installer was started";
        }
    }
}

} // namespace
