// The self-removal script run end to end by the real command interpreter: a fake installation
// folder holding a copy of Uninstall.exe, paths full of characters that cmd treats specially, and
// decoy files that a wildcard or a misread path would hit, and a virus scanner that holds the
// just-ended program for a while. Not elevated, the script goes to the program's temporary
// folder; elevated, to a private folder whatever the user has set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/start_records.h"
#include "localization/strings.h"
#include "places/private_folder.h"
#include "common/removal_fixtures.h"
#include "removal/self_removal.h"
#include "resource.h"
#include "support/handles.h"

namespace tolvik {
namespace {

using test::BinFile;
using test::BuildFile;
using test::ElevationGuard;
using test::EnvironmentGuard;
using test::PathExists;
using test::ScratchRegKey;
using test::TempFolder;

constexpr DWORD kWaitLimitMs = 30000;
constexpr DWORD kPollMs = 100;

// Polls until done() holds; false when it still does not after kWaitLimitMs.
bool WaitFor(const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + kWaitLimitMs;
    while (!done()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

// The self-removal scripts in a folder.
std::vector<std::wstring> Scripts(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\Zov$Uninstall*.bat").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// One test's world: the product key (where the temporary folder is configured), a root folder
// holding the script folder and the fake installation, all removed afterwards.
class SelfRemovalRun : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(root_.Path().empty()); }

    // Makes a folder under the root the program's temporary folder, where the script goes.
    void UseScriptFolder(const std::wstring& name) {
        scripts_ = root_ / name;
        ASSERT_TRUE(CreateDirectoryW(scripts_.c_str(), nullptr));
        ASSERT_EQ(test::WriteString(HKEY_CURRENT_USER, L"Software\\Tolvik\\Paths", L"TempFolder",
                                    scripts_),
                  ERROR_SUCCESS);
        ASSERT_EQ(GetTempFolder(), scripts_ + L"\\");
    }

    void TearDown() override {
        // The interpreter ends right after deleting its script; it may still hold the root as
        // its current directory, or its private folder, for a moment.
        WaitFor([&] {
            test::DeleteTree(root_.Path());
            return !PathExists(root_.Path());
        });
        if (!private_.empty())
            WaitFor([&] {
                test::DeleteTree(private_);
                return !PathExists(private_);
            });
    }

    // A folder under the root with a copy of the uninstaller named exeName and the installed
    // file list in it.
    void MakeInstallation(const std::wstring& folderName, const std::wstring& exeName) {
        folder_ = root_ / folderName;
        exe_ = folder_ + L"\\" + exeName;
        list_ = folder_ + L"\\Uninstall.lst";
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(BinFile(L"Uninstall.exe").c_str(), exe_.c_str(), TRUE));
        ASSERT_TRUE(test::WriteFileBytes(list_, "Uninstall.exe\r\n"));
    }

    // Runs StartSelfRemoval as the uninstaller does: from the installation folder.
    void Start(bool silent) {
        test::CurrentDirGuard guard;
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
        StartSelfRemoval(exe_, folder_, silent, list_);
        // The interpreter was started from the installation folder's parent.
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        EXPECT_EQ(CompareStringOrdinal(current, -1, root_.Path().c_str(), -1, TRUE), CSTR_EQUAL);
    }

    bool ScriptsGone() const { return Scripts(scripts_).empty(); }

    ScratchRegKey product_{HKEY_CURRENT_USER, L"Software\\Tolvik"};
    TempFolder root_{L"sr-run"};
    std::wstring private_; // an elevated run's private folder, once found
    std::wstring scripts_;
    std::wstring folder_;
    std::wstring exe_;
    std::wstring list_;
};

struct RunCase {
    const wchar_t* scripts; // the temporary folder's name
    const wchar_t* folder;
    const wchar_t* exe;
    std::vector<const wchar_t*> inside; // other files in the installation folder
    std::vector<const wchar_t*> beside; // decoy folders beside it, each with a copy of the exe
};

TEST_F(SelfRemovalRun, RemovesExactlyTheExecutableAndTheEmptyFolder) {
    ElevationGuard notElevated(false);
    const RunCase cases[] = {
        // Written exactly: "%" doubled, "Ü" in code page 437. A "?" where the "Ü" is would also
        // match the decoy beside it. The script's own path must survive cmd's command line.
        {L"tmp & (b)!",
         L"inst %TEMP% & ^!(x) \u00DC",
         L"Un %PATH% (a&b)^!.exe",
         {},
         {L"inst %TEMP% & ^!(x) X"}},
        // Code page 437 has no Cyrillic: the script names the short forms. The script's path
        // holds a "%": the command line names its short form.
        {L"tmp 100%",
         L"\u0443\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430",
         L"Uninstall \u0416.exe",
         {},
         {}},
        // Only the executable goes; a folder with anything else in it stays. A "?" in place of
        // the "Ж" would match both decoys.
        {L"tmp",
         L"extra files",
         L"Uninstall \u0416.exe",
         {L"Uninstall X.exe", L"Uninstall _.exe", L"notes.txt"},
         {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ASSERT_NO_FATAL_FAILURE(UseScriptFolder(c.scripts));
        ASSERT_NO_FATAL_FAILURE(MakeInstallation(c.folder, c.exe));
        for (const wchar_t* name : c.inside)
            ASSERT_TRUE(test::WriteFileBytes(folder_ + L"\\" + name, "decoy"));
        std::vector<std::wstring> decoys;
        for (const wchar_t* name : c.beside) {
            const std::wstring decoyFolder = root_ / name;
            ASSERT_TRUE(CreateDirectoryW(decoyFolder.c_str(), nullptr));
            decoys.push_back(decoyFolder + L"\\" + std::wstring(c.exe));
            ASSERT_TRUE(CopyFileW(exe_.c_str(), decoys.back().c_str(), TRUE));
        }
        for (const wchar_t* name : c.inside)
            decoys.push_back(folder_ + L"\\" + name);

        ASSERT_NO_FATAL_FAILURE(Start(true));
        // The script was written and started; it then deletes itself last.
        const bool emptied = c.inside.empty();
        EXPECT_TRUE(WaitFor(
            [&] { return !PathExists(exe_) && PathExists(folder_) != emptied && ScriptsGone(); }));
        EXPECT_FALSE(PathExists(exe_));
        EXPECT_FALSE(PathExists(list_)) << "the list goes with the program";
        EXPECT_EQ(PathExists(folder_), !emptied);
        EXPECT_TRUE(ScriptsGone());
        for (const std::wstring& decoy : decoys)
            EXPECT_TRUE(PathExists(decoy)) << testing::PrintToString(decoy);
        EXPECT_TRUE(PathExists(scripts_));
    }
}

TEST_F(SelfRemovalRun, WarnsWhenTheExecutableCannotBeDeleted) {
    ElevationGuard notElevated(false);
    ASSERT_NO_FATAL_FAILURE(UseScriptFolder(L"tmp"));
    ASSERT_NO_FATAL_FAILURE(MakeInstallation(L"held open", L"Uninstall.exe"));
    // Readable (so it still runs) but not deletable while this handle is open.
    UniqueHandleKernel held(CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    ASSERT_NO_FATAL_FAILURE(Start(false));
    const std::wstring caption = LookupString(IDS_UNINSTALLZOV);
    HWND box = nullptr;
    EXPECT_TRUE(WaitFor([&] {
        box = FindWindowW(L"#32770", caption.c_str());
        return box != nullptr;
    }));
    ASSERT_NE(box, nullptr);
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    EXPECT_NE(std::wstring(text).find(exe_), std::wstring::npos)
        << testing::PrintToString(std::wstring(text));
    // The script waits for the box before it goes on.
    EXPECT_FALSE(ScriptsGone());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    held.Reset();

    // After the warning the script only deletes itself: the executable stays.
    EXPECT_TRUE(WaitFor([&] { return ScriptsGone(); }));
    EXPECT_TRUE(PathExists(exe_));
    EXPECT_TRUE(PathExists(folder_));
}

// The program's run that the script starts first ("/wait"): a process of the program file
// exeName whose parent is an interpreter that this process started. Null when there is none now.
UniqueHandleKernel OpenScriptsProgramRun(const std::wstring& exeName) {
    const std::vector<PROCESSENTRY32W> all = test::RunningProcesses();
    for (const PROCESSENTRY32W& interpreter : all) {
        if (interpreter.th32ParentProcessID != GetCurrentProcessId() ||
            _wcsicmp(interpreter.szExeFile, L"cmd.exe") != 0)
            continue;
        for (const PROCESSENTRY32W& program : all)
            if (program.th32ParentProcessID == interpreter.th32ProcessID &&
                _wcsicmp(program.szExeFile, exeName.c_str()) == 0)
                return UniqueHandleKernel(OpenProcess(SYNCHRONIZE, FALSE, program.th32ProcessID));
    }
    return {};
}

// A virus scanner opens a program that has just ended and holds it while it scans it.
struct HoldCase {
    const wchar_t* name;
    DWORD share;                        // what the scanner lets others do with the file meanwhile
    DWORD holdMs;                       // how long it holds the file after the program ended
    std::vector<const wchar_t*> inside; // the user's files in the installation folder
    bool removed;                       // the executable is expected to go
};

TEST_F(SelfRemovalRun, OutlastsAScannerThatHoldsTheExecutable) {
    ElevationGuard notElevated(false);
    const HoldCase cases[] = {
        // The script's "del" succeeds, but the name may stay until the scanner lets go (it does
        // under Wine and on Windows before POSIX deletion), and the folder with it.
        {L"delete shared, 3 s", FILE_SHARE_READ | FILE_SHARE_DELETE, 3000, {}, true},
        {L"not delete shared, 3 s", FILE_SHARE_READ, 3000, {}, true},
        // Longer than the script tries: the executable stays, and so does the folder with the
        // user's files in it, untouched.
        {L"not delete shared, 15 s", FILE_SHARE_READ, 15000, {L"notes.txt", L"Tolvik.ini"}, false},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring number = std::to_wstring(&c - cases);
        ASSERT_NO_FATAL_FAILURE(UseScriptFolder(L"tmp " + number));
        ASSERT_NO_FATAL_FAILURE(MakeInstallation(L"held " + number, L"Uninstall.exe"));
        for (const wchar_t* name : c.inside)
            ASSERT_TRUE(test::WriteFileBytes(folder_ + L"\\" + name, "the user's"));

        // The scanner already holds the file when the script starts, and goes on holding it for
        // its time after the script's own run of the program has ended.
        UniqueHandleKernel held(
            CreateFileW(exe_.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        ASSERT_NO_FATAL_FAILURE(Start(true));
        UniqueHandleKernel run;
        ASSERT_TRUE(WaitFor([&] {
            run = OpenScriptsProgramRun(L"Uninstall.exe");
            return run.Valid();
        }));
        ASSERT_EQ(WaitForSingleObject(run.Get(), kWaitLimitMs), WAIT_OBJECT_0);
        Sleep(c.holdMs);
        held.Reset();

        // The script deletes itself last.
        const bool emptied = c.removed && c.inside.empty();
        EXPECT_TRUE(WaitFor([&] {
            return PathExists(exe_) != c.removed && PathExists(folder_) != emptied && ScriptsGone();
        }));
        EXPECT_EQ(PathExists(exe_), !c.removed);
        EXPECT_EQ(PathExists(folder_), !emptied);
        EXPECT_FALSE(PathExists(list_)) << "the list goes first";
        for (const wchar_t* name : c.inside)
            EXPECT_TRUE(PathExists(folder_ + L"\\" + name)) << testing::PrintToString(name);
        EXPECT_TRUE(ScriptsGone());
    }
}

// The folder's entries other than "." and "..".
std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (std::wstring& name : test::NamesMatching(folder + L"\\*"))
        if (name != L"." && name != L"..")
            names.push_back(std::move(name));
    return names;
}

TEST_F(SelfRemovalRun, ElevatedRunKeepsItsScriptOutOfTheUsersReach) {
    ASSERT_TRUE(IsProcessElevated()); // every Wine process is
    // All the user can set: the product's temporary folder, TEMP and TMP, and COMSPEC, which
    // names a program that must not run.
    ASSERT_NO_FATAL_FAILURE(UseScriptFolder(L"TempFolder value"));
    const std::wstring userTemp = root_ / L"TEMP";
    ASSERT_TRUE(CreateDirectoryW(userTemp.c_str(), nullptr));
    EnvironmentGuard temp(L"TEMP", userTemp.c_str());
    EnvironmentGuard tmp(L"TMP", userTemp.c_str());
    const std::wstring standIn = root_ / L"stand-in.exe";
    ASSERT_TRUE(CopyFileW(BuildFile(L"stubs\\marker.exe").c_str(), standIn.c_str(), TRUE));
    EnvironmentGuard comspec(L"COMSPEC", standIn.c_str());
    test::PendingRenamesGuard pending;
    const std::vector<std::wstring> pendingBefore = test::PendingRenameEntries();
    ASSERT_NO_FATAL_FAILURE(MakeInstallation(L"inst %TEMP% & (x)! \u00DC", L"Uninstall.exe"));

    const std::wstring machineTemp = MachineTempFolder();
    const std::vector<std::wstring> before = test::NamesMatching(machineTemp + L"\\Tolvik-*");
    ASSERT_NO_FATAL_FAILURE(Start(true));

    // The script runs now: its first line waits two seconds, and it deletes itself last.
    const std::vector<std::wstring> added = test::NewNames(machineTemp + L"\\Tolvik-*", before);
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    private_ = machineTemp + L"\\" + added[0];
    EXPECT_EQ(Scripts(private_).size(), 1u) << testing::PrintToString(Entries(private_));
    EXPECT_EQ(Entries(private_).size(), 1u);
    EXPECT_EQ(Entries(scripts_), std::vector<std::wstring>{});
    EXPECT_EQ(Entries(userTemp), std::vector<std::wstring>{});

    EXPECT_TRUE(WaitFor(
        [&] { return !PathExists(exe_) && !PathExists(folder_) && Scripts(private_).empty(); }));
    EXPECT_FALSE(PathExists(exe_));
    EXPECT_FALSE(PathExists(folder_));
    EXPECT_TRUE(Scripts(private_).empty());
    EXPECT_FALSE(PathExists(standIn + L".ran")) << "the program COMSPEC names ran";

    // The script's last line removed the folder, or (Wine's cmd holds its script open to the
    // end) left it empty for the next elevated run to sweep. It is never scheduled by name.
    if (PathExists(private_)) {
        EXPECT_EQ(Entries(private_), std::vector<std::wstring>{});
    }
    EXPECT_EQ(test::PendingRenameEntries(), pendingBefore);
}

} // namespace
} // namespace tolvik
