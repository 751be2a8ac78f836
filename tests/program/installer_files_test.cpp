// Copying the installer's portable settings file, and the data folder it goes to.
#include "program/options.h"
#include "storage/data_folders.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <shlobj.h>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Sets an environment variable of this process for the scope; restores the old value.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, const wchar_t* value) : name_(std::move(name)) {
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
        had_ = n > 0 && n < 32768;
        if (had_)
            old_.assign(buffer, n);
        SetEnvironmentVariableW(name_.c_str(), value);
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

private:
    std::wstring name_;
    std::wstring old_;
    bool had_ = false;
};

class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& path) {
        wchar_t buffer[MAX_PATH];
        saved_.assign(buffer, GetCurrentDirectoryW(MAX_PATH, buffer));
        SetCurrentDirectoryW(path.c_str());
    }
    ~CurrentDirectory() { SetCurrentDirectoryW(saved_.c_str()); }

private:
    std::wstring saved_;
};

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
    }

    ScratchRegKey paths_{HKEY_CURRENT_USER, L"Software\\Tolvik\\Paths"};
    TempFolder data_{L"data"};
    TempFolder installer_{L"sfx"};
    TempFolder program_{L"prog"};
    TempFolder current_{L"current"}; // the caller's folder, never the installation
    Installation installation_ = [this] {
        Installation opened;
        EXPECT_TRUE(OpenInstallationOf(program_ / L"Uninstall.exe", opened));
        return opened;
    }();
};

TEST_F(InstallerFiles, SettingsFileIsCopiedIntoTheInstallationNotTheCurrentFolder) {
    ScopedEnvironment name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
    CurrentDirectory current(current_.Path());
    CopyInstallerFiles(installation_);
    EXPECT_EQ(ReadFileBytes(program_ / L"Tolvik.ini"), "from installer");
    EXPECT_FALSE(PathExists(current_ / L"Tolvik.ini"));
}

TEST_F(InstallerFiles, ExistingSettingsFilesAreNeverOverwritten) {
    ScopedEnvironment name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
    CurrentDirectory current(current_.Path());

    // One in the data folder: nothing is copied at all.
    ASSERT_TRUE(WriteFileBytes(data_ / L"Tolvik.ini", "user's own"));
    CopyInstallerFiles(installation_);
    EXPECT_FALSE(PathExists(program_ / L"Tolvik.ini"));
    EXPECT_EQ(ReadFileBytes(data_ / L"Tolvik.ini"), "user's own");

    // One in the installation: the copy does not replace it.
    DeleteFileW((data_ / L"Tolvik.ini").c_str());
    ASSERT_TRUE(WriteFileBytes(program_ / L"Tolvik.ini", "already here"));
    CopyInstallerFiles(installation_);
    EXPECT_EQ(ReadFileBytes(program_ / L"Tolvik.ini"), "already here");
}

TEST_F(InstallerFiles, NothingHappensWithoutTheInstallerOrItsFile) {
    CurrentDirectory current(current_.Path());
    {
        ScopedEnvironment name(L"sfxname", nullptr);
        CopyInstallerFiles(installation_);
    }
    {
        ScopedEnvironment name(L"sfxname", L"");
        CopyInstallerFiles(installation_);
    }
    {
        DeleteFileW((installer_ / L"Tolvik.ini").c_str());
        ScopedEnvironment name(L"sfxname", (installer_ / L"Tolvik-setup.exe").c_str());
        CopyInstallerFiles(installation_);
    }
    EXPECT_FALSE(PathExists(program_ / L"Tolvik.ini"));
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
    ScopedEnvironment name(L"sfxname", (deep + L"\\Tolvik-setup.exe").c_str());
    CurrentDirectory current(current_.Path());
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
