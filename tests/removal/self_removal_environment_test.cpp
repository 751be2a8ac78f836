// "Uninstall.exe -s" as a process, as the elevated uninstaller it always is, against what an
// ordinary process of the same user can set for it: a COMSPEC in the user's environment that names
// another program. That program must not run, and the installation folder must still go. The
// script lies in a private folder under the Windows folder's Temp, never in the user's: a stand-in
// for the system folder's cmd.exe records the script it is given, then runs the real one.
#include "common/fixtures.h"
#include "common/start_records.h"
#include "common/removal_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvik::test;

namespace {

const std::wstring kUserEnvironment = L"Environment";

// Sets a value under HKEY_CURRENT_USER\Environment, which every new Wine process takes its
// environment from, and puts back what was there when the scope ends.
class UserRegistryValue {
  public:
    UserRegistryValue(std::wstring key, std::wstring name, const std::wstring& value)
        : key_(std::move(key)), name_(std::move(name)) {
        had_ = ReadValue(HKEY_CURRENT_USER, key_, name_, type_, data_);
        set_ = WriteString(HKEY_CURRENT_USER, key_, name_, value) == ERROR_SUCCESS;
    }
    UserRegistryValue(const UserRegistryValue&) = delete;
    UserRegistryValue& operator=(const UserRegistryValue&) = delete;
    ~UserRegistryValue() {
        if (had_)
            WriteValue(HKEY_CURRENT_USER, key_, name_, type_, data_.data(),
                       static_cast<DWORD>(data_.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    }
    bool Set() const { return set_; }

  private:
    std::wstring key_;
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
    ASSERT_TRUE(CopyFileW(BuildFile(L"stubs\\marker.exe").c_str(), standIn.c_str(), TRUE));
    UserRegistryValue comspec(kUserEnvironment, L"COMSPEC", standIn);
    ASSERT_TRUE(comspec.Set());
    PendingRenamesGuard pending;

    // A process started with an environment block of its own keeps it (Wine rebuilds only an
    // inherited one from the registry): give the value there too.
    const std::vector<std::wstring> environment = {L"COMSPEC=" + standIn, L"sfxcmd=", L"sfxname="};

    // The control: a new process sees the user's COMSPEC, and the stand-in leaves its mark when
    // it is run.
    ProcessResult control =
        RunProcess(SystemFolder() + L"\\cmd.exe", L"/d /c \"\"%COMSPEC%\" control\"", root.Path(),
                   environment);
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

    // The system folder's cmd.exe: the recording stand-in, with the real one beside it.
    const std::wstring interpreter = SystemFolder() + L"\\cmd.exe";
    MovedAway realInterpreter(interpreter);
    ASSERT_TRUE(realInterpreter.Moved());
    ScratchFile recorder(interpreter);
    ASSERT_TRUE(
        CopyFileW(BuildFile(L"stubs\\cmdrecorder.exe").c_str(), recorder.Path().c_str(), TRUE));
    // Wine runs its own cmd.exe whatever file lies there, unless told to take the file.
    UserRegistryValue nativeInterpreter(L"Software\\Wine\\DllOverrides", L"cmd.exe", L"native");
    ASSERT_TRUE(nativeInterpreter.Set());
    ScratchFile record(SystemFolder() + L"\\cmd.start");
    ASSERT_TRUE(WriteFileBytes(record.Path(), ""));

    ProcessResult uninstall = RunProcess(install + L"\\Uninstall.exe", L"-s", install, environment);
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(uninstall.exitCode, 0u);

    EXPECT_TRUE(WaitUntilGone(install)) << "the installation folder stays";
    EXPECT_TRUE(PathExists(root.Path())) << "its parent stays";
    EXPECT_FALSE(PathExists(mark)) << "the program the user's COMSPEC names ran";

    // The interpreter ran once, on a script in a private folder "Tolvik-" + 32 hex digits under
    // the Windows folder's Temp that did not exist before; script and folder are gone.
    const std::vector<StartRecord> starts = AwaitStartRecords(record.Path());
    ASSERT_EQ(starts.size(), 1u) << "the system folder's cmd.exe ran once";
    EXPECT_NE(starts[0].commandLine.find(L" /d /v:off /c "), std::wstring::npos)
        << std::string(starts[0].commandLine.begin(), starts[0].commandLine.end());
    std::wstring script;
    for (const std::string& line : ReadFileLines(record.Path()))
        if (line.rfind("script|", 0) == 0)
            script = FromUtf8(line.substr(7));
    const std::wstring privateRoot = WindowsTemp() + L"\\Tolvik-";
    ASSERT_TRUE(_wcsnicmp(script.c_str(), privateRoot.c_str(), privateRoot.size()) == 0)
        << "the script: " << std::string(script.begin(), script.end());
    const std::size_t slash = script.find(L'\\', privateRoot.size());
    ASSERT_NE(slash, std::wstring::npos);
    const std::wstring folderName =
        script.substr(WindowsTemp().size() + 1, slash - WindowsTemp().size() - 1);
    EXPECT_EQ(folderName.size(), 7u + 32u);
    EXPECT_EQ(folderName.find_first_not_of(L"0123456789abcdefABCDEF", 7), std::wstring::npos);
    EXPECT_EQ(std::find(before.begin(), before.end(), folderName), before.end())
        << "a folder made for this run";
    EXPECT_EQ(script.rfind(L"\\Zov$Uninstall", std::wstring::npos), slash);
    // The stand-in ends with the real interpreter, before it is put back.
    auto ended = [&record] {
        for (const std::string& line : ReadFileLines(record.Path()))
            if (line.rfind("exit|", 0) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 300 && !ended(); ++i)
        Sleep(100);
    EXPECT_TRUE(ended()) << "the interpreter still runs";
    EXPECT_FALSE(PathExists(script)) << "the script stays";
    const std::wstring folder = script.substr(0, slash);
    if (PathExists(folder)) {
        EXPECT_EQ(NamesMatching(folder + L"\\*"), (std::vector<std::wstring>{L".", L".."}))
            << "only an empty folder may wait for the next restart";
        RemoveDirectoryW(folder.c_str());
    }
    for (const std::wstring& name : NamesMatching(WindowsTemp() + L"\\Tolvik-*"))
        EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end() ||
                    name == folderName)
            << "another private folder";
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    EXPECT_EQ(NamesMatching(std::wstring(temp, length) + L"Zov$Uninstall*.bat"),
              std::vector<std::wstring>{});
}

} // namespace
