// "Uninstall.exe -s" as a process, as the elevated uninstaller it always is, against what an
// ordinary process of the same user can set for it: a COMSPEC in the user's environment that names
// another program. That program must not run, and the installation folder must still go. The
// script lies in a private folder under the Windows folder's Temp, never in the user's.
#include "common/fixtures.h"
#include "removal/removal_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvik::test;

namespace {

const std::wstring kUserEnvironment = L"Environment";

// Sets a value under HKEY_CURRENT_USER\Environment, which every new Wine process takes its
// environment from, and puts back what was there when the scope ends.
class UserEnvironmentValue {
  public:
    UserEnvironmentValue(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        had_ = ReadValue(HKEY_CURRENT_USER, kUserEnvironment, name_, type_, data_);
        set_ = WriteString(HKEY_CURRENT_USER, kUserEnvironment, name_, value) == ERROR_SUCCESS;
    }
    UserEnvironmentValue(const UserEnvironmentValue&) = delete;
    UserEnvironmentValue& operator=(const UserEnvironmentValue&) = delete;
    ~UserEnvironmentValue() {
        if (had_)
            WriteValue(HKEY_CURRENT_USER, kUserEnvironment, name_, type_, data_.data(),
                       static_cast<DWORD>(data_.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserEnvironment.c_str(), name_.c_str());
    }
    bool Set() const { return set_; }

  private:
    std::wstring name_;
    bool had_ = false;
    bool set_ = false;
    DWORD type_ = REG_SZ;
    std::vector<BYTE> data_;
};

std::wstring SystemFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    return std::wstring(path, GetSystemDirectoryW(path, MAX_PATH + 1));
}

std::wstring WindowsTemp() {
    wchar_t path[MAX_PATH + 1] = {};
    return std::wstring(path, GetSystemWindowsDirectoryW(path, MAX_PATH + 1)) + L"\\Temp";
}

bool WaitUntilGone(const std::wstring& path) {
    for (int i = 0; i < 300 && PathExists(path); ++i)
        Sleep(100);
    return !PathExists(path);
}

TEST(SelfRemovalEnvironment, UsersComspecNeverRunsAndTheFolderStillGoes) {
    TempFolder root(L"sr-env");
    const std::wstring standIn = root / L"stand-in cmd.exe";
    const std::wstring mark = standIn + L".ran";
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\..\\..\\stubs\\marker.exe").c_str(), standIn.c_str(),
                          TRUE));
    UserEnvironmentValue comspec(L"COMSPEC", standIn);
    ASSERT_TRUE(comspec.Set());
    PendingRenamesGuard pending;

    // A process started with an environment block of its own keeps it (Wine rebuilds only an
    // inherited one from the registry): give the value there too.
    const std::vector<std::wstring> environment = {L"COMSPEC=" + standIn, L"sfxcmd=",
                                                   L"sfxname="};

    // The control: a new process sees the user's COMSPEC, and the stand-in leaves its mark when
    // it is run.
    ProcessResult control = RunProcess(SystemFolder() + L"\\cmd.exe",
                                       L"/d /c \"\"%COMSPEC%\" control\"", root.Path(), environment);
    ASSERT_TRUE(control.finished);
    ASSERT_TRUE(PathExists(mark)) << "the control did not reach the stand-in";
    ASSERT_TRUE(DeleteFileW(mark.c_str()));

    const std::wstring install = root / L"Tolvik & (x) 100%";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\Uninstall.exe").c_str(),
                          (install + L"\\Uninstall.exe").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(install + L"\\readme.txt", "x"));
    ASSERT_TRUE(WriteFileBytes(install + L"\\Uninstall.lst", "readme.txt\r\nUninstall.exe\r\n"));
    const std::vector<std::wstring> before = NamesMatching(WindowsTemp() + L"\\Tolvik-*");

    ProcessResult uninstall =
        RunProcess(install + L"\\Uninstall.exe", L"-s", install, environment);
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(uninstall.exitCode, 0u);

    EXPECT_TRUE(WaitUntilGone(install)) << "the installation folder stays";
    EXPECT_TRUE(PathExists(root.Path())) << "its parent stays";
    EXPECT_FALSE(PathExists(mark)) << "the program the user's COMSPEC names ran";

    // The script went to a new private folder, and from there it is gone.
    std::vector<std::wstring> added;
    for (const std::wstring& name : NamesMatching(WindowsTemp() + L"\\Tolvik-*"))
        if (std::find(before.begin(), before.end(), name) == before.end())
            added.push_back(name);
    EXPECT_LE(added.size(), 1u) << "one private folder, left only where it could not go yet";
    for (const std::wstring& name : added) {
        const std::wstring folder = WindowsTemp() + L"\\" + name;
        EXPECT_EQ(NamesMatching(folder + L"\\Zov$Uninstall*.bat"), std::vector<std::wstring>{});
        RemoveDirectoryW(folder.c_str());
    }
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    EXPECT_EQ(NamesMatching(std::wstring(temp, length) + L"Zov$Uninstall*.bat"),
              std::vector<std::wstring>{});
}

} // namespace
