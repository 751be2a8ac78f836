// The Windows 11 context menu package: the stand-in installer beside the test program logs every
// command line it is started with, and can be told to take its time (ZovExtInstaller.delay) until
// the test releases it (the event "ZovExtInstaller.release").
#include "integration/win11_package.h"

#include "files/paths.h"
#include "storage/registry.h"
#include "support/handles.h"

#include "common/fixtures.h"
#include "common/start_records.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring SetupKey = L"Software\\Tolvik\\Setup";

// The installer processes this test program started and that still run. Ending the scope ends
// them, so that a stand-in told to wait a minute does not outlive the case that started it.
class InstallerProcesses {
  public:
    InstallerProcesses() = default;
    InstallerProcesses(const InstallerProcesses&) = delete;
    InstallerProcesses& operator=(const InstallerProcesses&) = delete;
    ~InstallerProcesses() {
        for (DWORD id : Running()) {
            UniqueHandleKernel process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (!process)
                continue;
            TerminateProcess(process.Get(), 1);
            WaitForSingleObject(process.Get(), 10000);
        }
    }

    static std::vector<DWORD> Running() {
        std::vector<DWORD> ids;
        UniqueHandleKernel snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot)
            return ids;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
             more = Process32NextW(snapshot.Get(), &entry)) {
            if (entry.th32ParentProcessID == GetCurrentProcessId() &&
                _wcsicmp(entry.szExeFile, Win11InstallerFile.data()) == 0)
                ids.push_back(entry.th32ProcessID);
        }
        return ids;
    }
};

// Closes, and counts, the message boxes of this process while it lives, so that a box the shell
// shows for a program it cannot start fails the test instead of hanging it.
class MessageBoxCloser {
  public:
    MessageBoxCloser() : thread_([this] { Run(); }) {}
    MessageBoxCloser(const MessageBoxCloser&) = delete;
    MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;
    ~MessageBoxCloser() {
        stop_ = true;
        thread_.join();
    }

  private:
    static BOOL CALLBACK CloseIfOurs(HWND window, LPARAM) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
            wcscmp(className, L"#32770") == 0) {
            PostMessageW(window, WM_COMMAND, IDOK, 0);
            ++closed;
        }
        return TRUE;
    }
    void Run() {
        while (!stop_) {
            EnumWindows(CloseIfOurs, 0);
            Sleep(50);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;

  public:
    static inline std::atomic<int> closed{0};
};

// Polls the log until it holds a line (at most about ten seconds).
std::vector<std::string> AwaitLogLines(const std::wstring& log) {
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> lines = ReadFileLines(log);
        if (!lines.empty())
            return lines;
        Sleep(50);
    }
    return {};
}

bool ReadNewContextMenu(DWORD& value) {
    return ReadDword(HKEY_CURRENT_USER, SetupKey, std::wstring(NewContextMenuValue), value);
}

// Everything one run of the installer touches: the settings, its log and its delay file. The
// processes are ended first, so that the log is no longer open when it is deleted.
struct PackageScratch {
    PackageScratch() { ResetEvent(release.Get()); }

    ScratchRegKey product{HKEY_CURRENT_USER, ProductKey};
    ScratchFile log{test::BinFile(L"ZovExtInstaller.log")};
    ScratchFile delay{test::BinFile(L"ZovExtInstaller.delay")};
    UniqueHandleKernel release{CreateEventW(nullptr, TRUE, FALSE, L"ZovExtInstaller.release")};
    InstallerProcesses installers;

    bool SetDelay(std::string_view milliseconds) const {
        return release && WriteFileBytes(delay.Path(), milliseconds);
    }
    // Ends the installer's wait now: the test has seen what it needed while it waited.
    void Release() const { SetEvent(release.Get()); }
};

// The removal wait in force for the scope.
class RemoveWait {
  public:
    explicit RemoveWait(DWORD milliseconds) { SetWin11RemoveWaitForTests(milliseconds); }
    RemoveWait(const RemoveWait&) = delete;
    RemoveWait& operator=(const RemoveWait&) = delete;
    ~RemoveWait() { SetWin11RemoveWaitForTests(0); }
};

class Win11Package : public testing::Test {
  protected:
    ComScope com_;
};

TEST_F(Win11Package, InstallStartsInstallerWithoutWaitingAndRecordsIt) {
    struct Case {
        bool extall;
        const char* commandLine;
    };
    const Case cases[] = {{false, "-install"}, {true, "-install -extall"}};
    for (const Case& c : cases) {
        PackageScratch scratch;
        ASSERT_TRUE(scratch.SetDelay("30000"));

        ManageWin11Package(true, c.extall, test::TestInstallation());

        EXPECT_TRUE(ReadFileLines(scratch.log.Path()).empty())
            << "an install run is not waited for: the installer has not logged yet";
        DWORD recorded = 7;
        EXPECT_TRUE(ReadNewContextMenu(recorded));
        EXPECT_EQ(recorded, 1u);
        scratch.Release();
        EXPECT_EQ(AwaitLogLines(scratch.log.Path()), std::vector<std::string>{c.commandLine})
            << c.commandLine;
    }
}

TEST_F(Win11Package, RemoveWaitsForInstallerAndRecordsIt) {
    for (bool extall : {false, true}) {
        PackageScratch scratch;
        ASSERT_TRUE(scratch.SetDelay("1500"));
        ASSERT_EQ(SetRegNumber(NewContextMenuKey, NewContextMenuValue, 1), 0u);

        ManageWin11Package(false, extall, test::TestInstallation());

        EXPECT_EQ(ReadFileLines(scratch.log.Path()), std::vector<std::string>{"-Uninstall"})
            << "the removal run has finished when the call returns (extall " << extall << ")";
        DWORD recorded = 7;
        EXPECT_TRUE(ReadNewContextMenu(recorded));
        EXPECT_EQ(recorded, 0u);
    }
}

TEST_F(Win11Package, RecordedIntentFollowsTheLastRun) {
    PackageScratch scratch;
    const std::pair<bool, DWORD> steps[] = {
        {true, 1}, {false, 0}, {true, 1}, {true, 1}, {false, 0}};
    for (const auto& [install, expected] : steps) {
        ManageWin11Package(install, false, test::TestInstallation());
        DWORD recorded = 7;
        EXPECT_TRUE(ReadNewContextMenu(recorded));
        EXPECT_EQ(recorded, expected) << "install " << install;
    }
}

TEST_F(Win11Package, MissingComponentStartsNothingAndRecordsNothing) {
    for (const wchar_t* missing : {L"ZovExtPackage.msix", L"ZovExtInstaller.exe"}) {
        for (bool install : {true, false}) {
            PackageScratch scratch;
            ASSERT_TRUE(scratch.SetDelay("3000")); // a started installer would still be running
            MovedAway away(test::BinFile(missing));
            ASSERT_TRUE(away.Moved()) << missing;

            ManageWin11Package(install, true, test::TestInstallation());

            EXPECT_TRUE(InstallerProcesses::Running().empty()) << missing << " " << install;
            EXPECT_TRUE(ReadFileLines(scratch.log.Path()).empty()) << missing << " " << install;
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SetupKey)) << missing << " " << install;
        }
    }
}

TEST_F(Win11Package, InstallerThatCannotStartStillRecordsIntent) {
    for (bool install : {true, false}) {
        PackageScratch scratch;
        std::wstring installer = test::BinFile(Win11InstallerFile);
        MovedAway away(installer);
        ASSERT_TRUE(away.Moved());
        ScratchFile broken(installer);
        ASSERT_TRUE(WriteFileBytes(broken.Path(), "not a program"));
        MessageBoxCloser closer;
        MessageBoxCloser::closed = 0;

        ManageWin11Package(install, false, test::TestInstallation());
        Sleep(500);
        EXPECT_EQ(MessageBoxCloser::closed, 0) << "no error box may wait for a click";

        DWORD recorded = 7;
        EXPECT_TRUE(ReadNewContextMenu(recorded)) << install;
        EXPECT_EQ(recorded, install ? 1u : 0u);
        EXPECT_TRUE(ReadFileLines(scratch.log.Path()).empty());
    }
}

// The installer is started by its full path as the application name, quoted on its command line,
// by this process itself (never through the shell's file types, which a user's own settings could
// point elsewhere).
TEST_F(Win11Package, InstallerStartsByItsFullPath) {
    struct Case {
        bool install;
        bool extall;
        const char* arguments;
    };
    const Case cases[] = {
        {true, false, "-install"}, {true, true, "-install -extall"}, {false, true, "-Uninstall"}};
    const std::wstring installer = test::BinFile(Win11InstallerFile);
    for (const Case& c : cases) {
        ScratchFile record(test::BinFile(L"ZovExtInstaller.start"));
        PackageScratch scratch;
        ASSERT_TRUE(WriteFileBytes(record.Path(), ""));

        ManageWin11Package(c.install, c.extall, test::TestInstallation());

        const std::vector<StartRecord> starts = AwaitStartRecords(record.Path());
        ASSERT_EQ(starts.size(), 1u) << c.arguments;
        EXPECT_EQ(starts[0].commandLine, L"\"" + installer + L"\" " + FromUtf8(c.arguments));
        EXPECT_TRUE(SameText(starts[0].program, installer));
        EXPECT_EQ(starts[0].parent, GetCurrentProcessId());
        EXPECT_EQ(AwaitLogLines(scratch.log.Path()), std::vector<std::string>{c.arguments});
    }
}

// The installer is told to wait a minute; the removal wait, twenty seconds in the product, is
// two seconds here.
TEST_F(Win11Package, RemoveStopsWaitingForSlowInstaller) {
    EXPECT_EQ(Win11RemoveWaitMs, 20000u);
    PackageScratch scratch;
    ASSERT_TRUE(scratch.SetDelay("60000"));
    RemoveWait wait(2000);

    const ULONGLONG started = GetTickCount64();
    ManageWin11Package(false, false, test::TestInstallation());
    const ULONGLONG waited = GetTickCount64() - started;

    EXPECT_GE(waited, 1900u) << "the removal run is waited for";
    EXPECT_LT(waited, 30000u) << "and given up on when the wait ends";
    EXPECT_EQ(InstallerProcesses::Running().size(), 1u)
        << "the call returned while the installer still runs";
    EXPECT_TRUE(ReadFileLines(scratch.log.Path()).empty());
    DWORD recorded = 7;
    EXPECT_TRUE(ReadNewContextMenu(recorded));
    EXPECT_EQ(recorded, 0u);
}

} // namespace
