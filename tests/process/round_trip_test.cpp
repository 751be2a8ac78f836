// Setup and then uninstall, both silent, with the real Uninstall.exe on a copy of an installation
// folder: afterwards HKEY_LOCAL_MACHINE\Software (HKEY_CLASSES_ROOT and the 32-bit view's
// Wow6432Node included) and HKEY_CURRENT_USER\Software are exactly as they were, key for key and
// value for value. Only the system's own caches are left out (below). So are the links, the
// renames pending for the next restart and the program's private script folders.
#include "common/outside_profile.h"
#include "common/setup_test_support.h"

#include "places/private_folder.h"
#include "removal/kill_point.h"
#include "common/removal_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

struct Tree {
    HKEY root;
    const wchar_t* name; // for the dump
    const wchar_t* path;
};

const Tree Trees[] = {
    {HKLM, L"HKLM", L"Software"},
    {HKCU, L"HKCU", L"Software"},
};

// The system's own caches, each a key with everything below it. Wine's user32 keeps the system
// parameters of the running session (colours, window metrics) in this volatile key and rewrites
// it whenever a process with windows starts, whatever the program. Nothing else under the two
// trees changes when a program runs.
const std::wstring SystemCaches[] = {
    L"HKCU\\Software\\Wine\\Temporary System Parameters",
};

bool IsSystemCache(const std::wstring& line) {
    for (const std::wstring& cache : SystemCaches) {
        const int length = static_cast<int>(cache.size());
        if (line.size() >= cache.size() &&
            CompareStringOrdinal(line.c_str(), length, cache.c_str(), length, TRUE) == CSTR_EQUAL &&
            (line.size() == cache.size() || line[cache.size()] == L'\\' ||
             line[cache.size()] == L' '))
            return true;
    }
    return false;
}

// Keys that setup creates on a stock Wine system, below HKEY_LOCAL_MACHINE, parents first. Other
// cases in this prefix run setup without uninstall and may leave them behind empty; they are
// removed (when empty) before the state is taken, so that the round trip starts from a stock
// system and its uninstall must remove them again.
const wchar_t* const CreatedBySetup[] = {
    L"Software\\Classes\\Drive",
    L"Software\\Classes\\Drive\\shellex",
    L"Software\\Classes\\Drive\\shellex\\DragDropHandlers",
    L"Software\\Classes\\exefile\\shellex",
    L"Software\\Classes\\exefile\\shellex\\PropertySheetHandlers",
    L"Software\\Classes\\folder\\shellex\\DragDropHandlers",
    L"Software\\RegisteredApplications",
};

// Removes the keys of CreatedBySetup that hold nothing, deepest first.
bool RemoveEmptyLeftovers() {
    for (auto key = std::rbegin(CreatedBySetup); key != std::rend(CreatedBySetup); ++key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKLM, *key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
            continue;
        DWORD subKeys = 1;
        DWORD values = 1;
        RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(opened);
        if (subKeys == 0 && values == 0)
            RegDeleteKeyW(HKLM, *key);
    }
    return true;
}

std::wstring Hex(const std::vector<BYTE>& bytes) {
    std::wstring text;
    wchar_t digits[4];
    for (BYTE b : bytes) {
        std::swprintf(digits, 4, L"%02x", b);
        text += digits;
    }
    return text;
}

// One line per key ("HKLM\Software\Classes\.gz") and one per value
// ("HKLM\Software\Classes\.gz |Content Type| 1:6100..."), the default value with the empty name.
void Flatten(const RegTreeSnapshot& tree, const std::wstring& at,
             std::vector<std::wstring>& lines) {
    lines.push_back(at);
    for (const auto& [name, value] : tree.values)
        lines.push_back(at + L" |" + name + L"| " + std::to_wstring(value.first) + L":" +
                        Hex(value.second));
    for (const auto& [child, sub] : tree.children)
        Flatten(sub, at + L"\\" + child, lines);
}

std::vector<std::wstring> Dump(const std::vector<RegTreeSnapshot>& trees) {
    std::vector<std::wstring> lines;
    for (std::size_t i = 0; i < trees.size(); ++i)
        Flatten(trees[i], std::wstring(Trees[i].name) + L"\\" + Trees[i].path, lines);
    std::erase_if(lines, IsSystemCache);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<RegTreeSnapshot> Snapshots() {
    std::vector<RegTreeSnapshot> trees;
    for (const Tree& tree : Trees)
        trees.push_back(TakeSnapshot(tree.root, tree.path, 0));
    return trees;
}

// Lines of a that b lacks.
std::vector<std::wstring> Without(const std::vector<std::wstring>& a,
                                  const std::vector<std::wstring>& b) {
    std::vector<std::wstring> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The links and program groups setup may make (ShortcutPlaces) that exist now.
std::vector<std::wstring> ExistingLinks() {
    std::vector<std::wstring> links = ShortcutPlaces();
    std::erase_if(links, [](const std::wstring& place) { return !PathExists(place); });
    return links;
}

// The private folders of elevated runs, under the Windows folder's "Temp": their pattern, and
// the names in a folder ("." and ".." left out).
std::wstring PrivateFolderPattern() {
    return MachineTempFolder() + L"\\" + std::wstring(kPrivateFolderPrefix) + L"*";
}

std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names = NamesMatching(folder + L"\\*");
    std::erase_if(names, [](const std::wstring& name) { return name == L"." || name == L".."; });
    std::sort(names.begin(), names.end());
    return names;
}

std::string Narrow(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const std::wstring& line : lines) {
        for (wchar_t c : line.substr(0, 300))
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        out += '\n';
    }
    return out;
}

// Makes the key tree at path, which is now as "now" says, what "was" says: keys and values that
// "was" does not hold go, the others are written as they were.
void PutBack(HKEY root, const std::wstring& path, const RegTreeSnapshot& was,
             const RegTreeSnapshot& now) {
    if (SameTree(was, now))
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : now.values)
        if (std::none_of(was.values.begin(), was.values.end(),
                         [&](const auto& kept) { return kept.first == value.first; }))
            RegDeleteValueW(key, value.first.c_str());
    for (const auto& value : was.values)
        if (std::find(now.values.begin(), now.values.end(), value) == now.values.end())
            RegSetValueExW(key, value.first.c_str(), 0, value.second.first,
                           value.second.second.data(),
                           static_cast<DWORD>(value.second.second.size()));
    RegCloseKey(key);
    const RegTreeSnapshot none;
    for (const auto& [child, sub] : now.children)
        if (std::none_of(was.children.begin(), was.children.end(),
                         [&](const auto& kept) { return kept.first == child; }))
            DeleteKeyTree(root, path + L"\\" + child);
    for (const auto& [child, sub] : was.children) {
        const auto found = std::find_if(now.children.begin(), now.children.end(),
                                        [&](const auto& other) { return other.first == child; });
        PutBack(root, path + L"\\" + child, sub,
                found == now.children.end() ? none : found->second);
    }
}

// A copy of the program and the stand-ins of the archiver's components with the installer's
// file list, in a scratch folder (uninstall deletes it). The registry and the renames pending for
// the next restart are put back afterwards if a run left anything behind; a link left behind fails
// the case before it goes.
class RoundTrip : public testing::Test {
  protected:
    void SetUp() override {
        SetupFootprint::RemoveShortcuts();
        ASSERT_EQ(Narrow(ExistingLinks()), "");
        ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
        std::string list;
        for (const wchar_t* name : {L"Uninstall.exe", L"Tolvik.exe", L"zovext.dll", L"zovext32.dll",
                                    L"ZovExtInstaller.exe", L"ZovExtPackage.msix"}) {
            ASSERT_TRUE(CopyFileW(BinFile(name).c_str(), (install_ + L"\\" + name).c_str(), FALSE))
                << Narrow({name});
            list += std::string(name, name + std::wcslen(name)) + "\r\n";
        }
        ASSERT_TRUE(WriteFileBytes(install_ + L"\\Uninstall.lst", list));
    }

    void TearDown() override {
        if (after_.empty())
            after_ = Snapshots(); // the test stopped early, or a run followed the last check
        for (std::size_t i = 0; i < std::size(Trees); ++i)
            PutBack(Trees[i].root, Trees[i].path, before_[i], after_[i]);
        EXPECT_EQ(Narrow(ExistingLinks()), "") << "links left behind";
        SetupFootprint::RemoveShortcuts();
        for (const std::wstring& name : NewNames(PrivateFolderPattern(), privateBefore_))
            DeleteTree(MachineTempFolder() + L"\\" + name);
    }

    // Runs setup with the given options, then uninstall, and waits until the uninstaller's
    // script has removed the installation folder and itself.
    void SetupThenUninstall(std::wstring_view setupOptions) {
        const std::vector<std::wstring> environment = {L"sfxcmd=", L"sfxname="};
        const ProcessResult setup =
            RunProcess(install_ + L"\\Uninstall.exe", setupOptions, install_, environment);
        ASSERT_TRUE(setup.finished);
        ASSERT_EQ(setup.exitCode, 0u);
        std::wstring opensWith;
        ASSERT_TRUE(ReadString(HKCR, L"Tolvik", L"", opensWith)) << "setup registered nothing";
        ASSERT_FALSE(ExistingLinks().empty()) << "setup made no link";

        const ProcessResult uninstall =
            RunProcess(install_ + L"\\Uninstall.exe", L"-s", scratch_.Path(), environment);
        ASSERT_TRUE(uninstall.finished);
        ASSERT_EQ(uninstall.exitCode, 0u);
        WaitForTheScripts();
        EXPECT_FALSE(PathExists(install_)) << "the uninstaller's script removed the folder";
    }

    // Waits until the installation folder is gone and every script started since setup has
    // deleted itself, its last act: each private folder made since then is empty or gone. The
    // private folder named notStarted holds a script that never ran, and is not waited for.
    void WaitForTheScripts(const std::wstring& notStarted = {}) const {
        const auto running = [&] {
            for (const std::wstring& name : NewNames(PrivateFolderPattern(), privateBefore_))
                if (name != notStarted && !Entries(MachineTempFolder() + L"\\" + name).empty())
                    return true;
            return false;
        };
        for (int i = 0; i < 300 && (PathExists(install_) || running()); ++i)
            Sleep(100);
    }

    // The registry, the links, the renames pending for the next restart and the private script
    // folders are as they were before setup. Of a script that ran, at most its private folder is
    // left, empty: Wine's interpreter holds the script to its end, so that the script's last line
    // cannot remove the folder, and the next elevated run sweeps it (on Windows it is gone).
    void ExpectAsBeforeSetup(const char* when) {
        after_ = Snapshots();
        const std::vector<std::wstring> before = Dump(before_);
        const std::vector<std::wstring> now = Dump(after_);
        EXPECT_EQ(Narrow(Without(now, before)), "") << "added or changed " << when;
        EXPECT_EQ(Narrow(Without(before, now)), "") << "removed or changed " << when;
        EXPECT_EQ(Narrow(ExistingLinks()), "") << "links left " << when;
        EXPECT_EQ(Narrow(PendingRenameEntries()), Narrow(pendingBefore_))
            << "renames pending for the next restart " << when;
        for (const std::wstring& name : NewNames(PrivateFolderPattern(), privateBefore_)) {
            EXPECT_EQ(Narrow(Entries(MachineTempFolder() + L"\\" + name)), "")
                << "left in the private folder " << Narrow({name}) << when;
        }
    }

    TempFolder scratch_{L"round trip"};
    std::wstring install_ = scratch_ / L"Tolvik";
    bool stock_ = RemoveEmptyLeftovers();
    std::vector<RegTreeSnapshot> before_ = Snapshots();
    std::vector<RegTreeSnapshot> after_; // as the last check saw it; empty once anything ran since
    PendingRenamesGuard pending_;
    std::vector<std::wstring> pendingBefore_ = PendingRenameEntries();
    std::vector<std::wstring> privateBefore_ = NamesMatching(PrivateFolderPattern());
};

TEST_F(RoundTrip, SilentSetupWithTheDefaultChoicesThenUninstallLeavesTheRegistryAsItWas) {
    SetupThenUninstall(L"-setup -s");
    ExpectAsBeforeSetup("by the round trip");
}

TEST_F(RoundTrip, SilentSetupWithEverythingChosenThenUninstallLeavesTheRegistryAsItWas) {
    SetupThenUninstall(L"-setup -s -initA111111111111111111D1M1P1S1");
    ExpectAsBeforeSetup("by the round trip");
}

// An uninstall cut short at any point (a test build ends itself at named points, as a crash or
// "End task" would) is finished by running the uninstall entry's "QuietUninstallString" again:
// until the listed files are gone the entry is there; after it has gone, nothing is left but what
// the self-removal script removes. The end is the same as that of an uninterrupted run. The list
// is a couple of thousand files, so that a cut lands in the middle of the deletion passes; how
// many cuts there are there depends on a fixed time budget, and each run has its own timeout.
TEST_F(RoundTrip, UninstallCutShortAnywhereIsFinishedByTheQuietUninstallString) {
    constexpr int kFiles = 2000;
    constexpr int kPerCut = 500; // deletions before each cut in the passes: at most 3 fit
    constexpr ULONGLONG kCutsBudgetMs = 20000;
    // A run ends by its kill point, or after the passes over 2,000 files: time enough for a loaded
    // machine, not a speed goal.
    constexpr DWORD kRunTimeoutMs = 90000;
    // The sweep of the runs below counts Wine's user as the owner a private folder must have.
    const std::vector<std::wstring> environment = {
        L"sfxcmd=", L"sfxname=", L"TOLVIK_TEST_PRIVATE_OWNER=" + TokenUserSidText()};
    const ProcessResult setup =
        RunProcess(install_ + L"\\Uninstall.exe", L"-setup -s -initA111111111111111111D1M1P1S1",
                   install_, environment, kRunTimeoutMs);
    ASSERT_TRUE(setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);
    std::string list = ReadFileBytes(install_ + L"\\Uninstall.lst");
    ASSERT_TRUE(CreateDirectoryW((install_ + L"\\data").c_str(), nullptr));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "data\\file" + std::to_string(i) + ".bin";
        ASSERT_TRUE(WriteFileBytes(install_ + L"\\" + std::wstring(name.begin(), name.end()), "x"));
        list += name + "\r\n";
    }
    list += "data\r\n";
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\Uninstall.lst", list));
    const std::wstring entryKey = Absolute(UninstallEntryKey);
    const auto dataFilesLeft = [&] {
        return static_cast<int>(NamesMatching(install_ + L"\\data\\file*.bin").size());
    };

    // Runs the program, ended at the given point.
    const auto runCut = [&](const std::wstring& exe, std::wstring_view arguments,
                            std::wstring_view killAt) {
        after_.clear();
        std::vector<std::wstring> withKill = environment;
        withKill.push_back(L"TOLVIK_TEST_KILL_AT=" + std::wstring(killAt));
        const ProcessResult run =
            RunProcess(exe, arguments, scratch_.Path(), withKill, kRunTimeoutMs);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 99u) << "ended at " << Narrow({std::wstring(killAt)});
    };
    // Runs the entry's quiet command line, ended at the given point.
    const auto runQuietCommand = [&](std::wstring_view killAt) {
        std::wstring command;
        ASSERT_TRUE(ReadString(HKLM, entryKey, L"QuietUninstallString", command));
        ASSERT_TRUE(command.starts_with(L"\"")) << Narrow({command});
        const std::size_t close = command.find(L'"', 1);
        ASSERT_NE(close, std::wstring::npos);
        runCut(command.substr(1, close - 1), std::wstring_view(command).substr(close + 1), killAt);
    };
    // Cut short before the files are gone: each time the entry stays.
    const auto cutShortKeepingTheEntry = [&](std::wstring_view point) {
        ASSERT_NO_FATAL_FAILURE(runQuietCommand(point));
        EXPECT_TRUE(KeyExists(HKLM, entryKey)) << "the entry still finishes the job";
        EXPECT_TRUE(PathExists(install_ + L"\\Uninstall.lst"));
    };

    // Cut short between the steps of the registration removal, in their order: each cut leaves
    // what the later steps remove. A row names what its own step removes, where one thing shows
    // it: the associations give none that setup surely changed, and the 32-bit view's application
    // path went with the 64-bit one's under Wine, which keeps both in one key.
    struct Step {
        std::wstring_view point;
        std::function<bool()> there;
    };
    const std::wstring classes = L"Software\\Classes\\";
    const Step steps[] = {
        {KillAfterAssociations, nullptr},
        {KillAfterShellIntegration,
         [&] {
             return std::any_of(ShellExtensionModules.begin(), ShellExtensionModules.end(),
                                [&](const ShellExtensionModule& module) {
                                    return KeyExists(
                                        HKLM, classes + L"CLSID\\" + std::wstring(module.clsid),
                                        module.is32 ? KEY_WOW64_32KEY : 0);
                                });
         }},
        {KillAfterShortcuts, [] { return !ExistingLinks().empty(); }},
        {KillAfterFileTypes, [&] { return KeyExists(HKLM, classes + L"Tolvik"); }},
        {KillAfterUserSettings, [] { return KeyExists(HKCU, L"Software\\Tolvik"); }},
        {KillAfterAppPath, [] { return KeyExists(HKLM, Absolute(AppPathsKey)); }},
        {KillAfterRegistration, nullptr},
    };
    for (const Step& step : steps) {
        if (step.there) {
            ASSERT_TRUE(step.there()) << "setup made it: " << Narrow({std::wstring(step.point)});
        }
    }
    for (std::size_t cut = 0; cut < std::size(steps); ++cut) {
        SCOPED_TRACE(Narrow({std::wstring(steps[cut].point)}));
        ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(steps[cut].point));
        for (std::size_t step = 0; step < std::size(steps); ++step) {
            if (steps[step].there) {
                EXPECT_EQ(steps[step].there(), step > cut)
                    << "removed at " << Narrow({std::wstring(steps[step].point)});
            }
        }
    }
    EXPECT_EQ(dataFilesLeft(), kFiles) << "no listed file went before the passes";

    // Cut short in the middle of the files (up to three times, while the time budget lasts):
    // each cut falls inside the passes, with files gone and files left.
    const ULONGLONG start = GetTickCount64();
    int left = dataFilesLeft();
    int cutsInThePasses = 0;
    do {
        const std::wstring point = std::wstring(KillDuringPasses) + L":" + std::to_wstring(kPerCut);
        SCOPED_TRACE(Narrow({point}));
        ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(point));
        const int now = dataFilesLeft();
        EXPECT_GT(now, 0) << "files are left";
        EXPECT_LT(now, left) << "files went";
        EXPECT_LE(left - now, kPerCut) << "no more went than the cut allows";
        left = now;
    } while (++cutsInThePasses < 3 && GetTickCount64() - start < kCutsBudgetMs);
    ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(KillAfterPasses));
    EXPECT_FALSE(PathExists(install_ + L"\\data")) << "the files went in the runs so far";

    // Cut short right after the entry went: the registry, the links, the pending renames and the
    // private folders are as before setup, and the folder holds only what the script removes.
    ASSERT_NO_FATAL_FAILURE(runQuietCommand(KillAfterEntry));
    EXPECT_FALSE(KeyExists(HKLM, entryKey));
    const std::vector<std::wstring> onlyTheProgram = {L"Uninstall.exe", L"Uninstall.lst"};
    EXPECT_EQ(Entries(install_), onlyTheProgram);
    EXPECT_EQ(Narrow(NewNames(PrivateFolderPattern(), privateBefore_)), "") << "no script yet";
    ExpectAsBeforeSetup("when the entry went");

    // The program in the folder finishes that, cut short again between writing its script and
    // starting it: the script lies in a private folder of its own, and nothing else changed.
    const std::wstring program = install_ + L"\\Uninstall.exe";
    ASSERT_NO_FATAL_FAILURE(runCut(program, L"-s", KillAfterScript));
    const std::vector<std::wstring> written = NewNames(PrivateFolderPattern(), privateBefore_);
    ASSERT_EQ(written.size(), 1u) << Narrow(written);
    const std::vector<std::wstring> script = Entries(MachineTempFolder() + L"\\" + written[0]);
    ASSERT_EQ(script.size(), 1u) << Narrow(script);
    EXPECT_TRUE(script[0].starts_with(L"Zov$Uninstall") && script[0].ends_with(L".bat"))
        << Narrow(script);
    EXPECT_EQ(Entries(install_), onlyTheProgram);

    // That script never runs. Once it is old enough to be abandoned (here: made so), the next
    // elevated run removes it with its folder.
    {
        const std::wstring path = MachineTempFolder() + L"\\" + written[0] + L"\\" + script[0];
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
        value.QuadPart -= 3600ull * 10'000'000;
        const FILETIME hourAgo{value.LowPart, value.HighPart};
        EXPECT_TRUE(SetFileTime(file, &hourAgo, nullptr, &hourAgo));
        CloseHandle(file);
    }

    // And once more, as an uninterrupted run ends.
    after_.clear();
    const ProcessResult last =
        RunProcess(program, L"-s", scratch_.Path(), environment, kRunTimeoutMs);
    ASSERT_TRUE(last.finished);
    EXPECT_EQ(last.exitCode, 0u);
    WaitForTheScripts(written[0]);
    EXPECT_FALSE(PathExists(install_)) << "the uninstaller's script removed the folder";
    EXPECT_FALSE(PathExists(MachineTempFolder() + L"\\" + written[0]))
        << "the abandoned script and its folder were swept";
    ExpectAsBeforeSetup("after the last run");
}

} // namespace
