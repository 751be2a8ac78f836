// The installed file list and the deletion passes over a real folder tree.
#include "removal/uninstall_list.h"

#include "files/paths.h"
#include "places/installation.h"

#include "common/fixtures.h"
#include "common/uninstall_test_support.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

using namespace tolvik;
using namespace tolvik::test;

namespace {

TEST(UninstallList, LinesAreTrimmedAtTheEndOnly) {
    struct Case {
        std::string_view bytes;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"a.txt\r\nsub\\b.txt\r\n", {L"a.txt", L"sub\\b.txt"}},
        {"a.txt \t\r\n\r\n   \r\n\tb.txt\n", {L"a.txt", L"\tb.txt"}},
        {"  lead.txt  ", {L"  lead.txt"}},
        {"x\x01\r\n", {L"x\x01"}}, // other control characters stay
        {"\xDC"
         "ber.txt\r\n",
         {L"\xDC"
          L"ber.txt"}},                // ANSI (code page 1252)
        {"one\rtwo\n", {L"one\rtwo"}}, // only LF ends a line
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUninstallList(c.bytes), c.expected) << c.bytes;
}

TEST(UninstallList, EntriesThatCouldReachOutsideAreRefused) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"Tolvik.exe", true},
        {L"Formats\\zov.fmt", true},
        {L"Formats/zov.fmt", true},
        {L".\\Tolvik.exe", true},
        {L"a..b.txt", true},
        {L"...x", true},
        {L"..\\decoy.txt", false},
        {L"..", false},
        {L"sub\\..\\..\\decoy.txt", false},
        {L"sub/../../decoy.txt", false},
        {L"sub\\...\\decoy.txt", false},
        {L"sub\\.. \\decoy.txt", false},
        {L"C:\\Windows\\win.ini", false},
        {L"C:win.ini", false},
        // One leading separator: the folder, a backslash and the entry name a place inside.
        {L"\\Formats\\zov.fmt", true},
        {L"/Formats/zov.fmt", true},
        {L"\\..\\decoy.txt", false},
        {L"\\C:\\Windows\\win.ini", false},
        {L"\\", false},
        {L"\\.", false},
        // Two: a network or "\\?\" path.
        {L"\\\\server\\share\\x", false},
        {L"\\/server/share/x", false},
        {L"\\\\?\\C:\\x", false},
        {L"\\\\.\\C:\\x", false},
        {L"Tolvik.exe:stream", false},
        {L"readme.", true}, // acted on as it is, never as "readme"
        {L"sub.\\f", true},
        {L"sub \\f ", true},
        {L"sub\\ \\f", false}, // Windows would drop the blank component
        {L".", false},         // the folder itself
        {L"sub\\.\\", true},
        {L"*.dll", false},
        {L"a?.txt", false},
        {L"a|b", false},
        {L"a<b>", false},
        {L"x\x01", false},
        {L"\"q\"", false},
    };
    for (const auto& [entry, safe] : cases)
        EXPECT_EQ(IsSafeListEntry(entry), safe) << entry;
}

TEST(UninstallList, EntriesTakeOneExactForm) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Tolvik.exe", L"Tolvik.exe"},
        {L"Formats/zov.fmt", L"Formats\\zov.fmt"},
        {L"\\Formats\\zov.fmt", L"Formats\\zov.fmt"},
        {L"/Formats/zov.fmt", L"Formats\\zov.fmt"},
        {L"\\Tolvik.exe", L"Tolvik.exe"},
        {L".\\Tolvik.exe", L"Tolvik.exe"},
        {L"Formats\\", L"Formats"},
        {L"a\\\\b//c", L"a\\b\\c"},
        {L"a\\.\\b", L"a\\b"},
        {L"readme.", L"readme."},
        {L"sub.\\f", L"sub.\\f"},
        {L" lead\\trail ", L" lead\\trail "},
        {L"CON", L"CON"}, // through "\\?\" a file of that name, not the device
    };
    for (const auto& [entry, expected] : cases) {
        std::wstring exact = L"left over";
        EXPECT_TRUE(ExactListEntry(entry, exact)) << entry;
        EXPECT_EQ(exact, expected) << entry;
    }
    std::wstring exact = L"left over";
    EXPECT_FALSE(ExactListEntry(L"..\\x", exact));
    EXPECT_TRUE(exact.empty());
}

TEST(UninstallList, FolderTakesItsLongForm) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Program Files\\Tolvik.", L"\\\\?\\C:\\Program Files\\Tolvik.\\"},
        {L"C:\\Tolvik\\", L"\\\\?\\C:\\Tolvik\\"},
        {L"\\\\server\\share\\Tolvik", L"\\\\?\\UNC\\server\\share\\Tolvik\\"},
        {L"\\\\?\\C:\\Tolvik", L"\\\\?\\C:\\Tolvik\\"},
    };
    for (const auto& [folder, expected] : cases) {
        std::wstring exact;
        EXPECT_TRUE(ExactFolderForm(folder, exact)) << folder;
        EXPECT_EQ(exact, expected) << folder;
    }
    for (const wchar_t* folder : {L"", L"Tolvik", L"C:Tolvik", L"\\\\.\\C:\\Tolvik"}) {
        std::wstring exact = L"left over";
        EXPECT_FALSE(ExactFolderForm(folder, exact)) << folder;
        EXPECT_TRUE(exact.empty()) << folder;
    }
}

// Stands for a list on disk: gives size bytes of "file.txt\r\n" lines in blocks, and fails
// instead of giving any byte from failAt on.
class ScriptedList : public File {
  public:
    ScriptedList(std::uint64_t size, std::uint64_t failAt) : size_(size), failAt_(failAt) {}
    std::int64_t Read(void* buffer, std::size_t count) override {
        if (position_ >= size_)
            return 0;
        if (position_ >= failAt_)
            return -1;
        const std::uint64_t n =
            std::min<std::uint64_t>({count, size_ - position_, failAt_ - position_});
        static constexpr std::string_view Line = "file.txt\r\n";
        auto* bytes = static_cast<char*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i)
            bytes[i] = Line[(position_ + i) % Line.size()];
        position_ += n;
        return static_cast<std::int64_t>(n);
    }

  private:
    std::uint64_t size_;
    std::uint64_t failAt_;
    std::uint64_t position_ = 0;
};

// A list is read whole or not at all: a read that fails part of the way, or a list longer than
// any installation's, leaves no entries; an empty list is read.
TEST(UninstallList, ListIsReadWholeOrNotAtAll) {
    constexpr std::uint64_t Never = ~std::uint64_t{0};
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t failAt;
        bool read;
        std::size_t entries;
    };
    const Case cases[] = {
        {"whole, in several blocks", 200000, Never, true, 20000},
        {"empty", 0, Never, true, 0},
        {"fails after two blocks", 200000, 131072, false, 0},
        {"fails at once", 200000, 0, false, 0},
        {"longer than a list can be", kMaxListBytes + 10, Never, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedList list(c.size, c.failAt);
        std::vector<std::wstring> entries = {L"left over"};
        EXPECT_EQ(ReadWholeList(list, entries), c.read);
        EXPECT_EQ(entries.size(), c.entries);
        if (!entries.empty()) {
            EXPECT_EQ(entries.front(), L"file.txt");
            EXPECT_EQ(entries.back(), L"file.txt");
        }
    }
}

class DeletionPasses : public testing::Test {
  protected:
    void SetUp() override {
        install_ = outer_ / L"Tolvik";
        ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
        folder_ = install_ + L"\\";
    }
    void MakeFolder(const std::wstring& relative) {
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder_ + relative).c_str(), nullptr))
            << relative.c_str();
    }
    void MakeFile(const std::wstring& relative, DWORD attributes = 0) {
        ASSERT_TRUE(WriteFileBytes(folder_ + relative, "data")) << relative.c_str();
        if (attributes)
            SetFileAttributesW((L"\\\\?\\" + folder_ + relative).c_str(), attributes);
    }
    bool Exists(const std::wstring& relative) { return PathExists(folder_ + relative); }
    // The passes over entries for the installation of programName in the folder (or in base, a
    // folder inside it).
    DeletionOutcome Passes(const std::vector<std::wstring>& entries,
                           const std::wstring& programName, const std::wstring& base = L"") {
        Installation installation;
        EXPECT_TRUE(OpenInstallationOf(folder_ + (base.empty() ? L"" : base + L"\\") + programName,
                                       installation));
        return RunDeletionPasses(installation, entries);
    }

    TempFolder outer_{L"passes"};
    std::wstring install_;
    std::wstring folder_;
};

TEST_F(DeletionPasses, FoldersListedBeforeTheirFilesGoInLaterPasses) {
    const std::wstring longName(120, L'l');
    MakeFolder(L"a");
    MakeFolder(L"a\\b");
    MakeFolder(L"a\\b\\" + longName);
    MakeFolder(L"a\\b\\" + longName + L"\\" + longName);
    MakeFile(L"a\\b\\" + longName + L"\\" + longName + L"\\deep.txt");
    MakeFile(L"a\\readonly.txt", FILE_ATTRIBUTE_READONLY);
    MakeFile(L"a\\b\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    MakeFile(L"\x00DC"
             L"ber \x0416.txt");
    ASSERT_GT((folder_ + L"a\\b\\" + longName + L"\\" + longName + L"\\deep.txt").size(), 260u);

    std::vector<std::wstring> entries = {L"a",
                                         L"a\\b",
                                         L"a\\b\\" + longName,
                                         L"a\\b\\" + longName + L"\\" + longName,
                                         L"a\\b\\" + longName + L"\\" + longName + L"\\deep.txt",
                                         L"a\\readonly.txt",
                                         L"a\\b\\hidden.txt",
                                         L"\x00DC"
                                         L"ber \x0416.txt",
                                         L"missing.txt",
                                         L"a\\readonly.txt"};
    DeletionOutcome outcome = Passes(entries, L"Uninstall.exe");

    EXPECT_FALSE(Exists(L"a"));
    EXPECT_FALSE(Exists(L"\x00DC"
                        L"ber \x0416.txt"));
    EXPECT_FALSE(outcome.filesLeftForRestart);
    EXPECT_EQ(outcome.deleted, 8);
    // Pass 1 deletes the files, passes 2 to 5 one folder level each, pass 6 finds nothing.
    EXPECT_EQ(outcome.passes, 6);
    EXPECT_TRUE(PathExists(install_)) << "the folder itself is the script's to remove";
}

TEST_F(DeletionPasses, UnlistedFilesKeepTheirFolder) {
    MakeFolder(L"Formats");
    MakeFile(L"Formats\\zov.fmt");
    MakeFile(L"Formats\\user-notes.txt");
    DeletionOutcome outcome = Passes({L"Formats", L"Formats\\zov.fmt"}, L"Uninstall.exe");
    EXPECT_FALSE(Exists(L"Formats\\zov.fmt"));
    EXPECT_TRUE(Exists(L"Formats\\user-notes.txt"));
    EXPECT_EQ(outcome.passes, 2);
}

// An entry with one leading separator names the same file as without it: the file and its
// folder go, and an unlisted file beside them stays.
TEST_F(DeletionPasses, EntriesWithOneLeadingSeparatorAreDeleted) {
    MakeFolder(L"Formats");
    MakeFile(L"Formats\\zov.fmt");
    MakeFile(L"Formats\\zip.fmt");
    MakeFile(L"readme.txt");
    MakeFile(L"kept.txt");
    DeletionOutcome outcome =
        Passes({L"\\Formats", L"\\Formats\\zov.fmt", L"/Formats/zip.fmt", L"\\readme.txt"},
               L"Uninstall.exe");
    EXPECT_FALSE(Exists(L"Formats"));
    EXPECT_FALSE(Exists(L"readme.txt"));
    EXPECT_TRUE(Exists(L"kept.txt"));
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.deleted, 4);
}

TEST_F(DeletionPasses, FilesInUseAreRenamedAndScheduled) {
    PendingRenames restore;
    // A loaded module cannot be deleted but can be renamed, as a shell extension held by
    // Explorer.
    std::wstring dll = folder_ + L"zovext.dll";
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\zovext.dll").c_str(), dll.c_str(), FALSE));
    MakeFile(L"zovext.dll.0.tmp"); // taken: the next free number is used
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);

    // A file held open without delete sharing cannot even be renamed.
    MakeFile(L"locked.dat");
    HANDLE locked = CreateFileW((folder_ + L"locked.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);

    DeletionOutcome outcome = Passes({L"zovext.dll", L"locked.dat"}, L"Uninstall.exe");
    CloseHandle(locked);
    FreeLibrary(module);

    EXPECT_TRUE(outcome.filesLeftForRestart);
    EXPECT_FALSE(Exists(L"zovext.dll"));
    EXPECT_TRUE(Exists(L"zovext.dll.1.tmp"));
    EXPECT_TRUE(PendingRenames::Contains(folder_ + L"zovext.dll.1.tmp"));
    EXPECT_TRUE(Exists(L"locked.dat"));
    EXPECT_TRUE(PendingRenames::Contains(folder_ + L"locked.dat"));
}

// A dotted name in use is renamed and scheduled as it is: its unlisted twin is neither deleted
// nor scheduled.
TEST_F(DeletionPasses, DottedNameInUseIsScheduledAsItIs) {
    PendingRenames restore;
    MakeFile(L"data");
    MakeFile(L"data.");
    HANDLE inUse = CreateFileW((L"\\\\?\\" + folder_ + L"data.").c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    DeletionOutcome outcome = Passes({L"data."}, L"Uninstall.exe");
    CloseHandle(inUse);
    EXPECT_TRUE(outcome.filesLeftForRestart);
    EXPECT_TRUE(PendingRenames::Contains(folder_ + L"data."));
    EXPECT_FALSE(PendingRenames::Contains(folder_ + L"data"));
    EXPECT_TRUE(Exists(L"data"));
    EXPECT_TRUE(Exists(L"data."));
}

TEST_F(DeletionPasses, ProgramAndListAreNeverScheduled) {
    PendingRenames restore;
    MakeFolder(L"sub");
    for (const wchar_t* name : {L"Uninstall.exe", L"sub\\UNINSTALL.LST"})
        MakeFile(name);
    HANDLE a = CreateFileW((folder_ + L"Uninstall.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b = CreateFileW((folder_ + L"sub\\UNINSTALL.LST").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    DeletionOutcome outcome = Passes({L"Uninstall.exe", L"sub\\UNINSTALL.LST"}, L"uninstall.EXE");
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_FALSE(outcome.filesLeftForRestart);
    EXPECT_FALSE(PendingRenames::Contains(folder_ + L"Uninstall.exe"));
    EXPECT_FALSE(PendingRenames::Contains(folder_ + L"sub\\UNINSTALL.LST"));
    EXPECT_TRUE(Exists(L"Uninstall.exe"));
}

TEST_F(DeletionPasses, NothingOutsideTheFolderIsTouched) {
    ASSERT_TRUE(WriteFileBytes(outer_ / L"decoy.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW((outer_ / L"outside").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outer_ / L"outside\\victim.txt", "keep"));
    MakeFolder(L"sub");
    std::vector<std::wstring> entries = {
        L"..\\decoy.txt",          outer_ / L"decoy.txt", L"\\" + (outer_ / L"decoy.txt").substr(3),
        L"sub\\..\\..\\decoy.txt", L"..\\outside",        L"..\\outside\\victim.txt"};
    DeletionOutcome outcome = Passes(entries, L"Uninstall.exe");
    EXPECT_EQ(outcome.skipped, static_cast<int>(entries.size()));
    EXPECT_TRUE(PathExists(outer_ / L"decoy.txt"));
    EXPECT_TRUE(PathExists(outer_ / L"outside\\victim.txt"));
}

// Windows drops a trailing dot or space from a component of a plain path, so a listed name with
// one would reach its unlisted twin. Each listed name is deleted as it is; its twin stays.
TEST_F(DeletionPasses, ListedNamesAreNotTakenForTheirTwins) {
    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> folders;
        std::vector<std::wstring> files;
        std::vector<std::wstring> entries;
        std::vector<std::wstring> gone;
        std::vector<std::wstring> kept;
    };
    const Case cases[] = {
        {L"file", {}, {L"readme", L"readme."}, {L"readme."}, {L"readme."}, {L"readme"}},
        {L"file with a space", {}, {L"notes", L"notes "}, {L"notes "}, {L"notes "}, {L"notes"}},
        {L"no dotted twin", {}, {L"readme"}, {L"readme."}, {}, {L"readme"}},
        {L"through a folder",
         {L"sub", L"sub."},
         {L"sub\\f", L"sub.\\f"},
         {L"sub.\\f"},
         {L"sub.\\f"},
         {L"sub\\f", L"sub"}},
        {L"folder", {L"d", L"d."}, {}, {L"d."}, {L"d."}, {L"d"}},
        {L"folder and its file",
         {L"d", L"d."},
         {L"d\\f", L"d.\\f"},
         {L"d.", L"d.\\f"},
         {L"d.\\f", L"d."},
         {L"d", L"d\\f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        const std::wstring base = std::wstring(c.name);
        MakeFolder(base);
        for (const std::wstring& f : c.folders)
            MakeFolder(base + L"\\" + f);
        for (const std::wstring& f : c.files)
            MakeFile(base + L"\\" + f);
        DeletionOutcome outcome = Passes(c.entries, L"Uninstall.exe", base);
        EXPECT_EQ(outcome.skipped, 0);
        EXPECT_FALSE(outcome.filesLeftForRestart);
        for (const std::wstring& f : c.gone)
            EXPECT_FALSE(Exists(base + L"\\" + f)) << "listed, still there: " << f;
        for (const std::wstring& f : c.kept)
            EXPECT_TRUE(Exists(base + L"\\" + f)) << "not listed, deleted: " << f;
    }
}

// A generated short name ("LONGER~1.TXT") is another name of an entry with a long one. Listed,
// it is not taken for that entry: the entry is not listed, and stays.
TEST_F(DeletionPasses, ShortNamesAreNotTakenForTheEntriesTheyAbbreviate) {
    struct Case {
        const wchar_t* name;
        bool folder;
    };
    for (const Case& c :
         {Case{L"A file with a long name.text", false}, Case{L"A folder with a long name", true}}) {
        SCOPED_TRACE(testing::Message() << c.name);
        if (c.folder) {
            MakeFolder(c.name);
            MakeFile(std::wstring(c.name) + L"\\inside.txt");
        } else {
            MakeFile(c.name);
        }
        wchar_t shortPath[MAX_PATH] = {};
        const DWORD length = GetShortPathNameW((folder_ + c.name).c_str(), shortPath, MAX_PATH);
        const std::wstring shortName = length > 0 && length < MAX_PATH
                                           ? GetFileName(std::wstring(shortPath, length))
                                           : std::wstring();
        if (shortName.empty() || shortName.find(L'~') == std::wstring::npos)
            GTEST_SKIP() << "this file system makes no short names";
        std::vector<std::wstring> entries = {shortName};
        if (c.folder)
            entries.insert(entries.begin(), shortName + L"\\inside.txt");
        DeletionOutcome outcome = Passes(entries, L"Uninstall.exe");
        EXPECT_EQ(outcome.deleted, 0) << "listed as " << shortName;
        EXPECT_TRUE(Exists(c.name));
        if (c.folder) {
            EXPECT_TRUE(Exists(std::wstring(c.name) + L"\\inside.txt"));
        }
    }
}

// A listed name that is a link to a file or a folder outside: whatever becomes of the link, what it
// leads to stays as it was.
TEST_F(DeletionPasses, WhatALinkInPlaceOfAnEntryLeadsToStays) {
    ASSERT_TRUE(CreateDirectoryW((outer_ / L"outside").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outer_ / L"outside\\victim.txt", "keep"));
    if (!MakeUnixLink(install_, UnixPathOf(outer_ / L"outside\\victim.txt"), L"file.txt") ||
        !MakeUnixLink(install_, UnixPathOf(outer_ / L"outside"), L"folder"))
        GTEST_SKIP() << "this file system cannot make links";
    DeletionOutcome outcome =
        Passes({L"folder", L"folder\\victim.txt", L"file.txt"}, L"Uninstall.exe");
    EXPECT_GE(outcome.skipped, 1) << "nothing is deleted through the folder's link";
    EXPECT_EQ(ReadFileBytes(outer_ / L"outside\\victim.txt"), "keep");
}

// Makes `link` a junction (or else a directory symbolic link) to `target`; false when the file
// system can make neither.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        return true; // (Wine makes a link it reports with no readable attributes)
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::wstring substitute = L"\\??\\" + target;
    std::vector<BYTE> buffer(sizeof(DWORD) + 4 * sizeof(WORD) + 4 * sizeof(WORD) +
                             (substitute.size() + target.size() + 2) * sizeof(wchar_t));
    auto* words = reinterpret_cast<WORD*>(buffer.data() + sizeof(DWORD));
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[0] = static_cast<WORD>(buffer.size() - 8); // data length
    words[1] = 0;
    words[2] = 0;                                                            // substitute offset
    words[3] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));       // substitute length
    words[4] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)); // print offset
    words[5] = static_cast<WORD>(target.size() * sizeof(wchar_t));           // print length
    auto* path = reinterpret_cast<wchar_t*>(&words[6]);
    std::copy(substitute.begin(), substitute.end(), path);
    std::copy(target.begin(), target.end(), path + substitute.size() + 1);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    return ok && (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(DeletionPasses, JunctionInsideTheFolderIsNotFollowed) {
    ASSERT_TRUE(CreateDirectoryW((outer_ / L"outside").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outer_ / L"outside\\victim.txt", "keep"));
    if (!MakeJunction(folder_ + L"link", outer_ / L"outside") ||
        NamesMatching(folder_ + L"link").empty())
        GTEST_SKIP() << "this file system cannot make junctions";
    // (Wine marks the link as a reparse point but may not follow it; Windows does.)
    DeletionOutcome outcome = Passes({L"link\\victim.txt", L"link"}, L"Uninstall.exe");
    // The entry below the link is refused before the first deletion, and the link itself is
    // neither followed nor deleted when it is acted on.
    EXPECT_GE(outcome.skipped, 1);
    EXPECT_EQ(outcome.deleted, 0);
    EXPECT_TRUE(PathExists(outer_ / L"outside\\victim.txt"));
    EXPECT_EQ(NamesMatching(folder_ + L"link"), std::vector<std::wstring>{L"link"})
        << "the link stays";
}

// "sub." is not "sub": with a plain folder "sub." beside a link "sub" that leads out of the
// folder, an entry "sub.\f" deletes the file in "sub." and nothing through the link. (Wine follows
// a Unix link, not a junction it made itself.)
TEST_F(DeletionPasses, LinkIsNotReachedThroughADottedName) {
    ASSERT_TRUE(CreateDirectoryW((outer_ / L"outside").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outer_ / L"outside\\f", "keep"));
    if (!MakeUnixLink(install_, UnixPathOf(outer_ / L"outside"), L"sub") &&
        !MakeJunction(folder_ + L"sub", outer_ / L"outside"))
        GTEST_SKIP() << "this file system cannot make links";
    if (!PathExists(folder_ + L"sub\\f"))
        GTEST_SKIP() << "this file system does not follow the link";
    MakeFolder(L"sub.");
    MakeFile(L"sub.\\f");

    DeletionOutcome outcome = Passes({L"sub.\\f"}, L"Uninstall.exe");
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.deleted, 1);
    EXPECT_FALSE(Exists(L"sub.\\f")) << "the listed file goes";
    EXPECT_TRUE(PathExists(outer_ / L"outside\\f")) << "nothing outside is touched";
    EXPECT_TRUE(Exists(L"sub"));
}

} // namespace
