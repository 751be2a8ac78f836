// Setup and then uninstall, both silent, with the real Uninstall.exe on a copy of an installation
// folder: afterwards HKEY_LOCAL_MACHINE\Software (HKEY_CLASSES_ROOT and the 32-bit view's
// Wow6432Node included) and HKEY_CURRENT_USER\Software are exactly as they were, key for key and
// value for value. Only the system's own caches are left out (below).
#include "setup/setup_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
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
// file list, in a scratch folder (uninstall deletes it); the registry is put back afterwards if
// a run left anything behind, and so are the shortcuts.
class RoundTrip : public testing::Test {
  protected:
    void SetUp() override {
        SetupFootprint::RemoveShortcuts();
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
            after_ = Snapshots(); // the test stopped early
        for (std::size_t i = 0; i < std::size(Trees); ++i)
            PutBack(Trees[i].root, Trees[i].path, before_[i], after_[i]);
        SetupFootprint::RemoveShortcuts();
    }

    // Runs setup with the given options, then uninstall, and waits until the uninstaller's
    // script has removed the installation folder.
    void SetupThenUninstall(std::wstring_view setupOptions) {
        const std::vector<std::wstring> environment = {L"sfxcmd=", L"sfxname="};
        const ProcessResult setup =
            RunProcess(install_ + L"\\Uninstall.exe", setupOptions, install_, environment);
        ASSERT_TRUE(setup.finished);
        ASSERT_EQ(setup.exitCode, 0u);
        std::wstring opensWith;
        ASSERT_TRUE(ReadString(HKCR, L"Tolvik", L"", opensWith)) << "setup registered nothing";

        const ProcessResult uninstall =
            RunProcess(install_ + L"\\Uninstall.exe", L"-s", scratch_.Path(), environment);
        ASSERT_TRUE(uninstall.finished);
        ASSERT_EQ(uninstall.exitCode, 0u);
        for (int i = 0; i < 300 && PathExists(install_); ++i)
            Sleep(100);
        EXPECT_FALSE(PathExists(install_)) << "the uninstaller's script removed the folder";
    }

    void ExpectRegistryAsBefore() {
        after_ = Snapshots();
        std::vector<std::wstring> before = Dump(before_);
        std::vector<std::wstring> after = Dump(after_);
        EXPECT_EQ(Narrow(Without(after, before)), "") << "added or changed by the round trip";
        EXPECT_EQ(Narrow(Without(before, after)), "") << "removed or changed by the round trip";
    }

    TempFolder scratch_{L"round trip"};
    std::wstring install_ = scratch_ / L"Tolvik";
    bool stock_ = RemoveEmptyLeftovers();
    std::vector<RegTreeSnapshot> before_ = Snapshots();
    std::vector<RegTreeSnapshot> after_;
};

TEST_F(RoundTrip, SilentSetupWithTheDefaultChoicesThenUninstallLeavesTheRegistryAsItWas) {
    SetupThenUninstall(L"-setup -s");
    ExpectRegistryAsBefore();
}

TEST_F(RoundTrip, SilentSetupWithEverythingChosenThenUninstallLeavesTheRegistryAsItWas) {
    SetupThenUninstall(L"-setup -s -initA111111111111111111D1M1P1S1");
    ExpectRegistryAsBefore();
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
    const std::vector<std::wstring> environment = {L"sfxcmd=", L"sfxname="};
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

    // Runs the entry's quiet command line, ended at the given point.
    const auto runQuietCommand = [&](const std::wstring& killAt) {
        std::wstring command;
        ASSERT_TRUE(ReadString(HKLM, entryKey, L"QuietUninstallString", command));
        ASSERT_TRUE(command.starts_with(L"\"")) << Narrow({command});
        const std::size_t close = command.find(L'"', 1);
        ASSERT_NE(close, std::wstring::npos);
        std::vector<std::wstring> withKill = environment;
        withKill.push_back(L"TOLVIK_TEST_KILL_AT=" + killAt);
        const ProcessResult run =
            RunProcess(command.substr(1, close - 1), command.substr(close + 1), scratch_.Path(),
                       withKill, kRunTimeoutMs);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 99u) << "ended at " << Narrow({killAt});
    };

    // Cut short before the files, in the middle of them (up to three times, while the time
    // budget lasts), and after them: each time the entry stays.
    const auto cutShortKeepingTheEntry = [&](const std::wstring& point) {
        SCOPED_TRACE(Narrow({point}));
        ASSERT_NO_FATAL_FAILURE(runQuietCommand(point));
        EXPECT_TRUE(KeyExists(HKLM, entryKey)) << "the entry still finishes the job";
        EXPECT_TRUE(PathExists(install_ + L"\\Uninstall.lst"));
    };
    const ULONGLONG start = GetTickCount64();
    ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(L"registration"));
    int cutsInThePasses = 0;
    do {
        ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(L"passes:" + std::to_wstring(kPerCut)));
    } while (++cutsInThePasses < 3 && GetTickCount64() - start < kCutsBudgetMs);
    ASSERT_NO_FATAL_FAILURE(cutShortKeepingTheEntry(L"passes-done"));
    EXPECT_FALSE(PathExists(install_ + L"\\data")) << "the files went in the runs so far";

    // Cut short right after the entry went: the registry is as before setup, and the folder holds
    // only what the script removes.
    ASSERT_NO_FATAL_FAILURE(runQuietCommand(L"entry"));
    EXPECT_FALSE(KeyExists(HKLM, entryKey));
    std::vector<std::wstring> left = NamesMatching(install_ + L"\\*");
    std::erase_if(left, [](const std::wstring& name) { return name == L"." || name == L".."; });
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"Uninstall.exe", L"Uninstall.lst"}));
    const std::vector<std::wstring> before = Dump(before_);
    const std::vector<std::wstring> now = Dump(Snapshots());
    EXPECT_EQ(Narrow(Without(now, before)), "") << "added or changed when the entry went";
    EXPECT_EQ(Narrow(Without(before, now)), "") << "removed or changed when the entry went";

    // The program in the folder finishes that too, as an uninterrupted run ends.
    const ProcessResult last = RunProcess(install_ + L"\\Uninstall.exe", L"-s", scratch_.Path(),
                                          environment, kRunTimeoutMs);
    ASSERT_TRUE(last.finished);
    EXPECT_EQ(last.exitCode, 0u);
    for (int i = 0; i < 300 && PathExists(install_); ++i)
        Sleep(100);
    EXPECT_FALSE(PathExists(install_)) << "the uninstaller's script removed the folder";
    ExpectRegistryAsBefore();
}

} // namespace
