// Uninstall mode as a process: what it does when the installed file list cannot be read, and the
// notice and the scheduling when a listed file is in use.
#include "setup/setup_test_support.h"
#include "uninstall/uninstall_test_support.h"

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

// Runs Uninstall.exe with the arguments from workingFolder and answers each of its message boxes,
// Yes where it asks and OK otherwise. The texts of the boxes, in the order they came; nullopt
// when the program did not end.
std::optional<std::vector<std::wstring>> RunAnswering(const std::wstring& exe,
                                                      std::wstring_view arguments,
                                                      const std::wstring& workingFolder) {
    ChildProcess child(exe, arguments, workingFolder);
    if (!child.Started())
        return std::nullopt;
    std::vector<std::wstring> texts;
    std::set<HWND> answered;
    const std::wstring caption = ProgramText(IDS_UNINSTALLZOV);
    std::optional<DWORD> exitCode = child.Wait([&](HWND box) {
        if (TextOf(box) != caption || !answered.insert(box).second)
            return;
        texts.push_back(TextOf(GetDlgItem(box, 0xFFFF)));
        PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDYES) ? IDYES : IDOK, 0);
    });
    if (!exitCode || *exitCode != 0)
        return std::nullopt;
    return texts;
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

        std::optional<std::vector<std::wstring>> texts =
            RunAnswering(install + L"\\Uninstall.exe", L"-s", caller_);
        ASSERT_TRUE(texts.has_value()) << "the program ended with exit code 0";
        ASSERT_EQ(texts->size(), 1u) << "silent: only the message about the list";
        EXPECT_NE(texts->front().find(L"Uninstall.lst"), std::wstring::npos) << texts->front();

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
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(inUse.Valid());

    std::optional<std::vector<std::wstring>> texts =
        RunAnswering(install + L"\\Uninstall.exe", L"", caller_);
    inUse.Reset();
    ASSERT_TRUE(texts.has_value()) << "the program ended with exit code 0";
    ASSERT_EQ(texts->size(), 2u) << "the question, then the notice";
    EXPECT_NE(texts->at(0).find(ProgramText(IDS_CONTINUEUNINSTALL)), std::wstring::npos)
        << texts->at(0);
    EXPECT_EQ(texts->at(1), ProgramText(IDS_REBOOTREQUIRED));

    EXPECT_TRUE(PendingRenames::Contains(install + L"\\data.bin"));
    EXPECT_TRUE(PendingRenames::Contains(install)) << "the folder named Tolvik";
    EXPECT_TRUE(PathExists(install + L"\\data.bin"));
    EXPECT_FALSE(PathExists(install + L"\\Tolvik.exe"));
    EXPECT_FALSE(PathExists(install + L"\\Uninstall.lst"));
    EXPECT_TRUE(PathExists(caller_ + L"\\Uninstall.lst")) << "the caller's list is not ours";
    EXPECT_TRUE(PathExists(caller_ + L"\\decoy.txt"));
}

} // namespace
