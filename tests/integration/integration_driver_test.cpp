// The integration driver: the application path in both views (and its removal), the stop when
// HKEY_LOCAL_MACHINE cannot be written, and the icon setting handed to the shortcuts.
#include "integration/integration.h"

#include "files/paths.h"
#include "integration/shortcuts.h"
#include "removal/registration_cleanup.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwctype>
#include <optional>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring AppPaths(AppPathsKey.substr(1));

// A class key of the machine's own classes, where setup writes.
std::wstring Classes(std::wstring_view classPath) {
    return L"Software\\Classes\\" + std::wstring(classPath);
}

class IntegrationDriver : public testing::Test {
  protected:
    void TearDown() override { ResetVersionCachesForTests(); }
    ScratchRegKey appPaths_{HKEY_LOCAL_MACHINE, AppPaths};
    ScratchRegKey appPaths32_{HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY};
    ScratchRegKey product_{HKEY_LOCAL_MACHINE, L"Software\\Tolvik"};
};

TEST_F(IntegrationDriver, BothRegistryViewsHoldTheApplicationPath) {
    ASSERT_TRUE(RegisterAppPath(test::TestInstallation()));
    const std::wstring program = test::BinFile(L"Tolvik.exe");
    std::wstring folder = program;
    RemoveNameFromPath(folder);
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
        std::wstring value;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, AppPaths, L"", value, view)) << view;
        EXPECT_EQ(value, program) << view;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, AppPaths, L"Path", value, view)) << view;
        EXPECT_EQ(value, folder) << view;
    }
    std::wstring exe64;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Tolvik", L"exe64", exe64));
    EXPECT_EQ(exe64, program);
}

// The 32-bit view's "App Paths" key, where Wine (as Windows may) keeps a registry link to the
// 64-bit view's, so that both views show one key. For the scope it is a key of its own, and the
// link is made again afterwards. Apart() tells that the views now show different keys.
class AppPathsViewsApart {
  public:
    AppPathsViewsApart() {
        HKEY link = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE,
                          &link) == ERROR_SUCCESS) {
            std::vector<wchar_t> target(1024);
            DWORD type = 0;
            DWORD bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
            if (RegQueryValueExW(link, L"SymbolicLinkValue", nullptr, &type,
                                 reinterpret_cast<BYTE*>(target.data()), &bytes) == ERROR_SUCCESS &&
                type == REG_LINK)
                target_.assign(target.data(), bytes / sizeof(wchar_t));
            RegCloseKey(link);
        }
        if (!target_.empty() && !DeleteRegLink(HKEY_LOCAL_MACHINE, kPath))
            target_.clear();
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    AppPathsViewsApart(const AppPathsViewsApart&) = delete;
    AppPathsViewsApart& operator=(const AppPathsViewsApart&) = delete;
    ~AppPathsViewsApart() {
        if (target_.empty())
            return;
        DeleteKeyTree(HKEY_LOCAL_MACHINE, kPath);
        HKEY link = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, REG_OPTION_CREATE_LINK,
                            KEY_ALL_ACCESS, nullptr, &link, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                       reinterpret_cast<const BYTE*>(target_.data()),
                       static_cast<DWORD>(target_.size() * sizeof(wchar_t)));
        RegCloseKey(link);
    }

  private:
    static constexpr const wchar_t* kPath =
        L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    std::wstring target_;
};

// True when a value written in the 32-bit view's application path shows in the 64-bit view's.
bool AppPathViewsShared() {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY);
    const bool written = WriteString(HKEY_LOCAL_MACHINE, AppPaths, L"Probe", L"32",
                                     KEY_WOW64_32KEY) == ERROR_SUCCESS;
    std::wstring seen;
    const bool shared = written && ReadString(HKEY_LOCAL_MACHINE, AppPaths, L"Probe", seen);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY);
    return shared;
}

// Uninstall removes the application path in both views, each only while it names this
// installation's archiver: another edition installed elsewhere writes the same entry in the
// 32-bit view, and keeps it, whether that view holds a key of its own or shows the 64-bit one.
TEST_F(IntegrationDriver, UninstallKeepsAnotherEditions32BitApplicationPath) {
    ScratchRegKey settings(HKEY_CURRENT_USER, L"Software\\Tolvik");
    const std::wstring ours = test::BinFile(L"Tolvik.exe");
    std::wstring oursUpper = ours;
    for (wchar_t& c : oursUpper)
        c = static_cast<wchar_t>(std::towupper(c));
    struct Case {
        const char* what;
        std::optional<std::wstring> program32; // the 32-bit entry's program; none: no such value
        bool stays;
    };
    const Case cases[] = {
        {"ours", ours, false},
        {"ours, written in other letter case", oursUpper, false},
        {"another edition's", L"C:\\Program Files (x86)\\Tolvik\\Tolvik.exe", true},
        {"another edition's, in a folder below ours", test::BinFile(L"x86\\Tolvik.exe"), true},
        {"another program's of a longer name", test::BinFile(L"Tolvik.exe.bak"), true},
        {"one that names no program", std::nullopt, true},
    };
    for (const bool apart : {false, true}) {
        std::optional<AppPathsViewsApart> views;
        if (apart)
            views.emplace();
        const bool shared = AppPathViewsShared();
        ASSERT_EQ(shared, !apart) << "the layout the case stands for";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (shared ? ", one key in both views" : ", apart"));
            ASSERT_TRUE(RegisterAppPath(test::TestInstallation()));
            if (c.program32) {
                ASSERT_EQ(
                    WriteString(HKEY_LOCAL_MACHINE, AppPaths, L"", *c.program32, KEY_WOW64_32KEY),
                    ERROR_SUCCESS);
            } else {
                DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY);
                ASSERT_EQ(
                    WriteString(HKEY_LOCAL_MACHINE, AppPaths, L"Path", L"C:\\x86", KEY_WOW64_32KEY),
                    ERROR_SUCCESS);
            }
            const RegTreeSnapshot before =
                TakeSnapshot(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY);

            RemoveRegistration(test::TestInstallation());

            EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, AppPaths), shared && c.stays)
                << "the 64-bit view's";
            EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY), c.stays)
                << "the 32-bit view's";
            if (c.stays) {
                EXPECT_TRUE(
                    SameTree(TakeSnapshot(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY), before))
                    << "kept whole";
            }
            DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths);
            DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY);
        }
    }
}

TEST_F(IntegrationDriver, WithoutRightsNothingIsRegistered) {
    ScratchRegKey zov(HKEY_LOCAL_MACHINE, Classes(L".zov"));
    ScratchRegKey progId(HKEY_LOCAL_MACHINE, Classes(L"Tolvik"));
    ScratchRegKey clsid(HKEY_LOCAL_MACHINE,
                        Classes(L"CLSID\\{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}"));
    ScratchRegKey settings(HKEY_CURRENT_USER, L"Software\\Tolvik");
    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, AppPaths, L"", L"old"), 0);
    ReadOnlyKey protection(HKEY_LOCAL_MACHINE, AppPaths);
    ASSERT_TRUE(protection.Done());

    SetupOptions options;
    options.Associate[0] = true;
    options.ShellExt = true;
    EXPECT_FALSE(ApplyIntegration(options, test::TestInstallation()));

    std::wstring value;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, AppPaths, L"", value));
    EXPECT_EQ(value, L"old");
    for (const wchar_t* key :
         {L".zov", L"Tolvik", L"CLSID\\{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}"})
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(key)))
            << "written after the stop: " << key;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Tolvik"));
}

TEST_F(IntegrationDriver, ShellExtensionOffOnWindows11StartsNoPackageInstall) {
    SetVersionOverrideForTests({10, 0, 22631, std::wstring(L"Microsoft Windows 11 Pro")});
    ScratchRegKey settings(HKEY_CURRENT_USER, L"Software\\Tolvik");
    ScratchRegKey progIds[] = {{HKEY_LOCAL_MACHINE, Classes(L"Tolvik")},
                               {HKEY_LOCAL_MACHINE, Classes(L"Tolvik.ZIP")},
                               {HKEY_LOCAL_MACHINE, Classes(L"Tolvik.REV")},
                               {HKEY_LOCAL_MACHINE, Classes(L".rev")}};
    std::wstring log = test::BinFile(L"ZovExtInstaller.log");
    DeleteFileW(log.c_str());

    SetupOptions options; // shell integration off: the package is only ever removed
    EXPECT_TRUE(ApplyIntegration(options, test::TestInstallation()));

    std::string lines = ReadFileBytes(log);
    DeleteFileW(log.c_str());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Tolvik");
    EXPECT_EQ(lines.find("-install"), std::string::npos) << lines;
    EXPECT_NE(lines.find("-Uninstall"), std::string::npos) << "removal through the extensions";
}

// The icon location of a shell link; "<unreadable>" when the link cannot be loaded.
std::wstring LinkIcon(const std::wstring& link) {
    ComPtr<IShellLinkW> shellLink;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid())) ||
        FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())) ||
        FAILED(file->Load(link.c_str(), STGM_READ)))
        return L"<unreadable>";
    wchar_t icon[MAX_PATH] = {};
    int index = 0;
    if (FAILED(shellLink->GetIconLocation(icon, MAX_PATH, &index)))
        return L"<unreadable>";
    return icon;
}

// "Interface\Themes\ShellExtIcon" names the shortcuts' icon file, but only a file that is there.
TEST_F(IntegrationDriver, ShortcutsGetTheIconSettingOnlyWhenItsFileExists) {
    ComScope com;
    ASSERT_TRUE(com.Initialized());
    ScratchRegKey settings(HKEY_CURRENT_USER, L"Software\\Tolvik");
    ScratchRegKey progIds[] = {{HKEY_LOCAL_MACHINE, Classes(L"Tolvik")},
                               {HKEY_LOCAL_MACHINE, Classes(L"Tolvik.ZIP")},
                               {HKEY_LOCAL_MACHINE, Classes(L"Tolvik.REV")},
                               {HKEY_LOCAL_MACHINE, Classes(L".rev")}};
    std::wstring desktop;
    ASSERT_TRUE(GetShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY, desktop));
    const std::wstring link = MakePath(desktop, ShortcutFileName);
    TempFolder icons(L"icons");
    const std::wstring icon = icons / L"theme.ico";
    ASSERT_TRUE(WriteFileBytes(icon, "icon"));
    // The all-users link shows only an icon that the installation brings.
    const std::wstring installedIcon = test::BinFile(L"Uninstall.exe");

    const struct {
        const wchar_t* what;
        std::wstring setting;
        bool set; // false: no value at all
        std::wstring expected;
    } cases[] = {
        {L"an existing file in the installation folder", installedIcon, true, installedIcon},
        {L"an existing file elsewhere", icon, true, L""},
        {L"a missing file", icons / L"gone.ico", true, L""},
        {L"an empty setting", L"", true, L""},
        {L"no setting", L"", false, L""},
    };
    SetupOptions options;
    options.Desktop = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(link.c_str());
        DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Tolvik\\Interface");
        if (c.set) {
            ASSERT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Tolvik\\Interface\\Themes",
                                  L"ShellExtIcon", c.setting),
                      ERROR_SUCCESS);
        }
        EXPECT_TRUE(ApplyIntegration(options, test::TestInstallation()));
        ASSERT_TRUE(PathExists(link));
        EXPECT_EQ(LinkIcon(link), c.expected);
    }
    DeleteFileW(link.c_str());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Tolvik");
}

} // namespace
