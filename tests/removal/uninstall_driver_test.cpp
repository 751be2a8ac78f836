// Uninstall mode as a process: what it does when the installed file list cannot be read, and the
// notice and the scheduling when a listed file is in use.
#include "common/setup_test_support.h"
#include "common/uninstall_test_support.h"

#include "resources/resource.h"
#include "support/handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

std::wstring TextOf(HWND window) {
    wchar_t buffer[4096] = L"";
    GetWindowTextW(window, buffer, 4096);
    return buffer;
}

// Every entry below folder, as relative paths (folders end in "\"), sorted.
void CollectContents(const std::wstring& folder, const std::wstring& relative,
                     std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\" + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(relative + name + L"\\");
            CollectContents(folder, relative + name + L"\\", out);
        } else {
            out.push_back(relative + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::vector<std::wstring> Contents(const std::wstring& folder) {
    std::vector<std::wstring> names;
    CollectContents(folder, L"", names);
    std::sort(names.begin(), names.end());
    return names;
}

// What a run of Uninstall.exe showed and how it ended.
struct Answered {
    std::vector<std::wstring> texts; // the texts of its message boxes, in the order they came
    DWORD exitCode = 0;
};

// Runs Uninstall.exe with the arguments from workingFolder and answers each of its message boxes:
// the question with answer (Yes or No), every other box with OK. nullopt when the program did not
// end.
std::optional<Answered> RunAnswering(const std::wstring& exe, std::wstring_view arguments,
                                     const std::wstring& workingFolder, int answer = IDYES) {
    ChildProcess child(exe, arguments, workingFolder);
    if (!child.Started())
        return std::nullopt;
    Answered answered;
    std::set<HWND> seen;
    const std::wstring caption = ProgramText(IDS_UNINSTALLZOV);
    std::optional<DWORD> exitCode = child.Wait([&](HWND box) {
        if (TextOf(box) != caption || !seen.insert(box).second)
            return;
        answered.texts.push_back(TextOf(GetDlgItem(box, 0xFFFF)));
        PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDYES) ? answer : IDOK, 0);
    });
    if (!exitCode)
        return std::nullopt;
    answered.exitCode = *exitCode;
    return answered;
}

// Waits until the self-removal script has removed path, or 30 seconds have passed.
bool GoneSoon(const std::wstring& path) {
    for (int i = 0; i < 300 && PathExists(path); ++i)
        Sleep(100);
    return !PathExists(path);
}

class UninstallDriver : public testing::Test {
  protected:
    SetupFootprint footprint_; // every key setup and uninstall write, put back afterwards
    TempFolder programs_{L"Program Files"};
    // The caller's folder holds a list of its own, which is not the installation's.
    const std::wstring caller_ = programs_.Path();
    void SetUp() override {
        ASSERT_TRUE(WriteFileBytes(caller_ + L"\\Uninstall.lst", "decoy.txt\r\n"));
        ASSERT_TRUE(WriteFileBytes(caller_ + L"\\decoy.txt", "keep"));
    }
};

// The list is missing, is a folder, or opens but cannot be read: the message says so, and the
// registration, the shortcuts and the files are all as they were.
TEST_F(UninstallDriver, ListThatCannotBeReadWholeChangesNothing) {
    SelfRemovalWait scriptEnds;
    const std::wstring install = programs_ / L"Tolvik";
    PutInstallation(install, {});
    if (HasFatalFailure())
        return;
    ProcessResult setup = RunProcess(install + L"\\probe_setup.exe", L"A1100001D1M1P1S1", install);
    ASSERT_TRUE(setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);
    for (const std::wstring& key : {Absolute(UninstallEntryKey), std::wstring(L"Software\\Tolvik")})
        ASSERT_TRUE(KeyExists(HKLM, key)) << "setup wrote " << key;
    ASSERT_TRUE(KeyExists(HKCU, L"Software\\Tolvik"));
    std::wstring zov;
    ASSERT_TRUE(ReadString(HKCR, L".zov", L"", zov));
    ASSERT_EQ(zov, L"Tolvik");

    enum class Fault { Missing, Folder, ReadFault };
    const std::pair<const char*, Fault> cases[] = {{"missing", Fault::Missing},
                                                   {"a folder", Fault::Folder},
                                                   {"opens but cannot be read", Fault::ReadFault}};
    const std::vector<WatchedRegKey> watched = RegistryTouchedByIntegration();
    const std::vector<RegTreeSnapshot> registryBefore = TakeSnapshots(watched);
    std::vector<bool> shortcutsBefore;
    for (const std::wstring& place : ShortcutPlaces())
        shortcutsBefore.push_back(PathExists(place));
    ASSERT_NE(std::count(shortcutsBefore.begin(), shortcutsBefore.end(), true), 0);

    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        const std::wstring list = install + L"\\Uninstall.lst";
        if (fault == Fault::Folder) {
            ASSERT_TRUE(CreateDirectoryW(list.c_str(), nullptr));
        } else if (fault == Fault::ReadFault) {
            // Under Wine a link to /proc/self/mem opens as a file whose every read fails.
            if (!MakeUnixLink(install, "/proc/self/mem", L"Uninstall.lst")) {
                ADD_FAILURE() << "cannot make a list that fails to read here";
                continue;
            }
        }
        const std::vector<std::wstring> filesBefore = Contents(programs_.Path());

        std::optional<Answered> run = RunAnswering(install + L"\\Uninstall.exe", L"-s", caller_);
        ASSERT_TRUE(run.has_value()) << "the program ended";
        EXPECT_EQ(run->exitCode, 1603u) << "failed, nothing changed";
        // Silent runs are often unattended: no box waits for anyone; the exit code tells.
        EXPECT_TRUE(run->texts.empty()) << "silent: no message at all";
        if (fault == Fault::Missing) {
            // Asked and answered, the message names the list.
            std::optional<Answered> asked =
                RunAnswering(install + L"\\Uninstall.exe", L"", caller_);
            ASSERT_TRUE(asked.has_value()) << "the program ended";
            EXPECT_EQ(asked->exitCode, 1603u);
            ASSERT_EQ(asked->texts.size(), 2u) << "the question, then the message about the list";
            EXPECT_NE(asked->texts.back().find(L"Uninstall.lst"), std::wstring::npos)
                << asked->texts.back();
        }

        EXPECT_EQ(ChangedSince(watched, registryBefore), std::vector<std::wstring>());
        for (std::size_t i = 0; i < shortcutsBefore.size(); ++i)
            EXPECT_EQ(PathExists(ShortcutPlaces()[i]), shortcutsBefore[i]) << ShortcutPlaces()[i];
        EXPECT_EQ(Contents(programs_.Path()), filesBefore);
        EXPECT_FALSE(SelfRemovalScriptLeft());

        if (fault == Fault::Folder)
            RemoveDirectoryW(list.c_str());
        else
            DeleteFileW(list.c_str());
    }
}

// A listed file held open without delete sharing can be neither deleted nor renamed: it is
// scheduled for deletion at the next restart, the user is told so, and the folder, named
// "Tolvik", is scheduled as well.
TEST_F(UninstallDriver, FileInUseIsScheduledWithTheFolderAndTheUserIsTold) {
    PendingRenames restore;
    SelfRemovalWait scriptEnds;
    const std::wstring install = programs_ / L"Tolvik";
    PutInstallation(install, "Tolvik.exe\r\ndata.bin\r\nUninstall.exe\r\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WriteFileBytes(install + L"\\data.bin", "in use"));
    UniqueHandleKernel inUse(CreateFileW((install + L"\\data.bin").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    ASSERT_TRUE(inUse.Valid());

    std::optional<Answered> run = RunAnswering(install + L"\\Uninstall.exe", L"", caller_);
    inUse.Reset();
    ASSERT_TRUE(run.has_value()) << "the program ended";
    EXPECT_EQ(run->exitCode, 3010u) << "done, files go at the next restart";
    ASSERT_EQ(run->texts.size(), 2u) << "the question, then the notice";
    EXPECT_NE(run->texts.at(0).find(ProgramText(IDS_CONTINUEUNINSTALL)), std::wstring::npos)
        << run->texts.at(0);
    EXPECT_EQ(run->texts.at(1), ProgramText(IDS_REBOOTREQUIRED));

    EXPECT_TRUE(PendingRenames::Contains(install + L"\\data.bin"));
    EXPECT_TRUE(PendingRenames::Contains(install)) << "the folder named Tolvik";
    EXPECT_TRUE(PathExists(install + L"\\data.bin"));
    EXPECT_FALSE(PathExists(install + L"\\Tolvik.exe"));
    EXPECT_TRUE(GoneSoon(install + L"\\Uninstall.lst")) << "the script deletes the list";
    EXPECT_TRUE(PathExists(caller_ + L"\\Uninstall.lst")) << "the caller's list is not ours";
    EXPECT_TRUE(PathExists(caller_ + L"\\decoy.txt"));
}

// The exit code tells a deployment tool what happened. Each case runs in an installation of its
// own; the registration does not matter here.
TEST_F(UninstallDriver, ExitCodeTellsWhatHappened) {
    PendingRenames restore;
    const std::vector<std::wstring> pendingBefore = PendingRenames::Current();
    // Everything PutInstallation puts there, and one data file.
    constexpr std::string_view kWholeInstallation =
        "Tolvik.exe\r\nzovext.dll\r\nzovext32.dll\r\nZovExtInstaller.exe\r\nZovExtPackage.msix\r\n"
        "probe_setup.exe\r\ndata.bin\r\nUninstall.exe\r\n";
    enum class Kind { Declined, NoList, Clean, InUse };
    const struct {
        const char* name;
        Kind kind;
        const wchar_t* arguments;
        DWORD exitCode;
    } cases[] = {
        {"the user says No", Kind::Declined, L"", 1602},
        {"no list", Kind::NoList, L"-s", 1603},
        {"done", Kind::Clean, L"-s", 0},
        {"a file in use, silent", Kind::InUse, L"-s", 3010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfRemovalWait scriptEnds;
        const std::wstring install = programs_ / (L"Tolvik " + std::to_wstring(&c - cases));
        PutInstallation(install, c.kind == Kind::NoList ? std::string_view{} : kWholeInstallation);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(WriteFileBytes(install + L"\\data.bin", "data"));
        UniqueHandleKernel inUse;
        if (c.kind == Kind::InUse)
            inUse.Reset(CreateFileW((install + L"\\data.bin").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));

        std::optional<Answered> run =
            RunAnswering(install + L"\\Uninstall.exe", c.arguments, caller_, IDNO);
        inUse.Reset();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->exitCode, c.exitCode);
        if (c.kind == Kind::NoList) {
            EXPECT_TRUE(run->texts.empty()) << "silent and unattended: no box waits for anyone";
        }
        // Nothing at all is left only after a clean run.
        if (c.kind == Kind::Clean) {
            EXPECT_TRUE(GoneSoon(install));
        }
        for (int i = 0; i < 300 && SelfRemovalScriptLeft(); ++i)
            Sleep(100);
        EXPECT_EQ(PathExists(install), c.kind != Kind::Clean);
        EXPECT_EQ(PathExists(install + L"\\Uninstall.lst"), c.kind == Kind::Declined)
            << "kept when declined, deleted by the script otherwise";
        EXPECT_EQ(PathExists(install + L"\\Tolvik.exe"),
                  c.kind != Kind::Clean && c.kind != Kind::InUse);
        if (c.kind == Kind::InUse) {
            EXPECT_TRUE(PendingRenames::Contains(install + L"\\data.bin"));
            EXPECT_FALSE(PendingRenames::Contains(install))
                << "silent: the folder is not scheduled";
        } else {
            // Nothing is scheduled for a restart that nothing needs: the private script folder
            // above all.
            EXPECT_EQ(PendingRenames::Current(), pendingBefore);
        }
    }
}

} // namespace
