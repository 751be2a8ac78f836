// Copying the installer's portable settings file, and the data folder it goes to.
#include "program/options.h"
#include "places/installation.h"
#include "storage/data_folders.h"

#include "common/fixtures.h"
#include "common/unix_links.h"

#include <gtest/gtest.h>

#include <shlobj.h>

using namespace tolvik;
using namespace tolvik::test;

namespace {

std::wstring ExeFolder() {
    std::wstring path = BinDir();
    return path;
}

class InstallerFiles : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(WriteString(HKEY_CURRENT_USER, paths_.Path(), L"AppData", data_.Path()), 0);
        ASSERT_TRUE(WriteFileBytes(installer_ / L"Tolvik.ini", "from installer"));
        ASSERT_TRUE(WriteFileBytes(installer_ / L"Tolvik-setup.exe", "sfx"));
        ASSERT_TRUE(OpenInstallationOf(program_ / L"Uninstall.exe", installation_));
    }

    ScratchRegKey paths_{HKEY_CURRENT_USER, L"Software\\Tolvik\\Paths"};
    TempFolder data_{L"data"};
    TempFolder installer_{L"sfx"};
    TempFolder program_{L"prog"};
    TempFolder elsewhere_{L"cwd"};
    Installation installation_;
};

// The machine's entries are setup's own records, which an uninstall trusts: the installer's file
// gives only the user's choices and the switches.
TEST_F(InstallerFiles, TheInstallersMachineEntriesAreNotTaken) {
    const std::wstring text = L"\xFEFFGlobal\\Integration=1\r\nHKCU\\Setup\\ShellExt=0\r\n"
                              L"HKLM\\Setup\\.zip\\Type=\"Forged\"\r\nHKLM\\CreatedKeys\\x=1\r\n";
    ASSERT_TRUE(WriteFileText(installer_ / L"Tolvik.ini", text));
    EnvironmentGuard name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
    CopyInstallerFiles(installation_);
    const std::string bytes = ReadFileBytes(program_ / L"Tolvik.ini");
    const std::wstring copied(reinterpret_cast<const wchar_t*>(bytes.data()),
                              bytes.size() / sizeof(wchar_t));
    EXPECT_NE(copied.find(L"Global\\Integration=1\r\n"), std::wstring::npos);
    EXPECT_NE(copied.find(L"HKCU\\Setup\\ShellExt=0\r\n"), std::wstring::npos);
    EXPECT_EQ(copied.find(L"HKLM"), std::wstring::npos) << std::string(bytes.begin(), bytes.end());
}

// The copy goes into the installation folder by its full path, whatever the current folder is.
TEST_F(InstallerFiles, SettingsFileGoesIntoTheInstallationFolderNotTheCurrentOne) {
    EnvironmentGuard name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
    CurrentDirScope current(elsewhere_.Path());
    CopyInstallerFiles(installation_);
    EXPECT_EQ(ReadFileBytes(program_ / L"Tolvik.ini"), "from installer");
    EXPECT_FALSE(PathExists(elsewhere_ / L"Tolvik.ini"));
}

TEST_F(InstallerFiles, ExistingSettingsFilesAreNeverOverwritten) {
    EnvironmentGuard name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
    CurrentDirScope current(elsewhere_.Path());

    // One in the data folder: nothing is copied at all.
    ASSERT_TRUE(WriteFileBytes(data_ / L"Tolvik.ini", "user's own"));
    CopyInstallerFiles(installation_);
    EXPECT_FALSE(PathExists(program_ / L"Tolvik.ini"));
    EXPECT_EQ(ReadFileBytes(data_ / L"Tolvik.ini"), "user's own");

    // One in the installation folder: the copy does not replace it.
    DeleteFileW((data_ / L"Tolvik.ini").c_str());
    ASSERT_TRUE(WriteFileBytes(program_ / L"Tolvik.ini", "already here"));
    CopyInstallerFiles(installation_);
    EXPECT_EQ(ReadFileBytes(program_ / L"Tolvik.ini"), "already here");
}

TEST_F(InstallerFiles, NothingHappensWithoutTheInstallerOrItsFile) {
    CurrentDirScope current(installer_.Path());
    {
        EnvironmentGuard name(L"sfxname", nullptr);
        CopyInstallerFiles(installation_);
    }
    {
        EnvironmentGuard name(L"sfxname", L"");
        CopyInstallerFiles(installation_);
    }
    {
        // A name relative to the current folder names no installer.
        EnvironmentGuard name(L"sfxname", L"Tolvik-setup.exe");
        CopyInstallerFiles(installation_);
    }
    {
        DeleteFileW((installer_ / L"Tolvik.ini").c_str());
        EnvironmentGuard name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
        CopyInstallerFiles(installation_);
    }
    EXPECT_FALSE(PathExists(program_ / L"Tolvik.ini"));
}

// The installer's folder is the user's to arrange: a settings file there that is a link (to a file
// of the system's, say), another name of such a file, or one reached through a linked folder, is
// not what its path says, and is never copied out.
TEST_F(InstallerFiles, ASourceThatIsALinkIsNotCopied) {
    TempFolder system(L"sys");
    ASSERT_TRUE(WriteFileBytes(system / L"secret.dat", "the system's"));
    TempFolder linked(L"sfx-linked");
    ASSERT_TRUE(WriteFileBytes(linked / L"Tolvik-setup.exe", "sfx"));
    UnixLink fileLink(system / L"secret.dat", linked / L"Tolvik.ini");
    ASSERT_TRUE(fileLink.Made());
    ASSERT_EQ(ReadFileBytes(linked / L"Tolvik.ini"), "the system's");
    TempFolder hard(L"sfx-hard");
    ASSERT_TRUE(
        CreateHardLinkW((hard / L"Tolvik.ini").c_str(), (system / L"secret.dat").c_str(), nullptr));
    TempFolder outer(L"sfx-outer");
    ASSERT_TRUE(CreateDirectoryW((system / L"setup").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(system / L"setup\\Tolvik.ini", "the system's"));
    UnixLink folderLink(system / L"setup", outer / L"setup");
    ASSERT_TRUE(folderLink.Made());

    for (const std::wstring& installer : {linked / L"Tolvik-setup.exe", hard / L"Tolvik-setup.exe",
                                          outer / L"setup\\Tolvik-setup.exe"}) {
        SCOPED_TRACE(testing::PrintToString(installer));
        EnvironmentGuard name(L"sfxname", installer.c_str());
        CurrentDirScope current(elsewhere_.Path());
        CopyInstallerFiles(installation_);
        EXPECT_FALSE(PathExists(program_ / L"Tolvik.ini"));
        EXPECT_FALSE(PathExists(elsewhere_ / L"Tolvik.ini"));
    }
    EXPECT_EQ(ReadFileBytes(system / L"secret.dat"), "the system's");
}

TEST_F(InstallerFiles, LongInstallerPathIsReadWhole) {
    // More than the first 260-character read holds.
    std::wstring deep = installer_.Path();
    for (int i = 0; i < 3; ++i) {
        deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(WriteFileBytes(deep + L"\\Tolvik.ini", "deep"));
    EnvironmentGuard name(L"sfxname", (deep + L"\\Tolvik-setup.exe").c_str());
    CurrentDirScope current(elsewhere_.Path());
    CopyInstallerFiles(installation_);
    EXPECT_EQ(ReadFileBytes(program_ / L"Tolvik.ini"), "deep");
}

TEST_F(InstallerFiles, DataFolderFallsBackWhenTheStoredOneIsMissing) {
    std::wstring folder;
    GetDataFolder(test::BinDir(), folder);
    EXPECT_EQ(folder, data_.Path());

    // A stored folder that does not exist: the per-user application data folder when it has a
    // "Tolvik" folder, else the executable's folder.
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, paths_.Path(), L"AppData", data_ / L"gone"), 0);
    wchar_t appData[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData), S_OK);
    std::wstring appFolder = std::wstring(appData) + L"\\Tolvik";
    ASSERT_FALSE(PathExists(appFolder));
    GetDataFolder(test::BinDir(), folder);
    EXPECT_EQ(folder, ExeFolder());

    ASSERT_TRUE(CreateDirectoryW(appFolder.c_str(), nullptr));
    GetDataFolder(test::BinDir(), folder);
    RemoveDirectoryW(appFolder.c_str());
    EXPECT_EQ(folder, appFolder);
}

} // namespace
