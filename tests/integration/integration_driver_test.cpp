// The integration driver: the application path in both views, the stop when
// HKEY_LOCAL_MACHINE cannot be written, and the icon setting handed to the shortcuts.
#include "integration/integration.h"

#include "files/paths.h"
#include "integration/shortcuts.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <shlobj.h>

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
