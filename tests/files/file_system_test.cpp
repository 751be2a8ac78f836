#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixtures.h"
#include "files/file_system.h"
#include "files/paths.h"

namespace tolvik {
namespace {

using test::CurrentDirGuard;
using test::PathExists;
using test::TempFolder;
using test::WriteFileBytes;

// Attributes set through the long form, independent of the code under test.
bool SetAttributesDirect(const std::wstring& path, DWORD attributes) {
    return SetFileAttributesW((L"\\\\?\\" + path).c_str(), attributes) != FALSE;
}

bool CreateFolderDirect(const std::wstring& path) {
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != FALSE;
}

// All entries a pattern yields, by name.
std::map<std::wstring, FindData> ListAll(const std::wstring& pattern,
                                         bool* endedWithError = nullptr) {
    std::map<std::wstring, FindData> entries;
    FindFile find(pattern);
    FindData data;
    while (find.Next(data))
        entries[GetFileName(data.path)] = data;
    if (endedWithError)
        *endedWithError = data.error;
    return entries;
}

TEST(Attributes, DirectoryAndReparseTests) {
    EXPECT_TRUE(IsDirAttr(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(IsDirAttr(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(IsDirAttr(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(IsDirAttr(INVALID_FILE_ATTRIBUTES)); // every bit set, yet no folder
    EXPECT_TRUE(IsReparseAttr(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(IsReparseAttr(FILE_ATTRIBUTE_DIRECTORY));
}

class FileSystemTest : public testing::Test {
  protected:
    TempFolder folder_{L"fs"};
};

// Paths longer than MAX_PATH, through every wrapper.
TEST_F(FileSystemTest, PathsLongerThanMaxPath) {
    std::wstring deep = folder_.Path();
    std::vector<std::wstring> levels;
    while (deep.size() <= 320) {
        deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + levels.size()));
        ASSERT_TRUE(CreateFolderDirect(deep)) << deep.size();
        levels.push_back(deep);
    }
    EXPECT_TRUE(IsDirAttr(GetFileAttr(deep)));
    EXPECT_FALSE(FileExists(deep + L"\\missing\\x"));

    const std::wstring file = deep + L"\\file.txt";
    ASSERT_GT(file.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(WriteFileBytes(file, "12345"));
    EXPECT_TRUE(FileExists(file));
    FindData data;
    ASSERT_TRUE(FindFile::FindOne(file, data));
    EXPECT_EQ(data.path, file);
    EXPECT_EQ(data.size, 5u);
    auto entries = ListAll(deep + L"\\*");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second.path, file);
    ASSERT_TRUE(SetAttributesDirect(file, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttr(file) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// Windows strips a trailing dot or space from a plain path; only the long form names these.
TEST_F(FileSystemTest, NamesEndingInDotOrSpace) {
    struct Case {
        std::wstring_view name;
        std::wstring_view stripped;
    };
    const Case cases[] = {
        {L"dot.", L"dot"},
        {L"space ", L"space"},
        {L"dots..", L"dots"},
        {L"mixed. ", L"mixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring dir = folder_ / c.name;
        ASSERT_TRUE(CreateFolderDirect(dir));
        EXPECT_TRUE(FileExists(dir));
        EXPECT_FALSE(FileExists(folder_ / c.stripped));
        EXPECT_TRUE(IsDirAttr(GetFileAttr(dir)));
        FindData data;
        ASSERT_TRUE(FindFile::FindOne(dir, data));
        EXPECT_EQ(data.path, dir);
        EXPECT_TRUE(data.isDirectory);
        auto entries = ListAll(folder_.Path() + L"\\*");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.begin()->first, c.name);
        ASSERT_TRUE(RemoveDirectoryW((L"\\\\?\\" + dir).c_str()));
        EXPECT_FALSE(FileExists(dir));

        const std::wstring file = folder_ / c.name;
        ASSERT_TRUE(WriteFileBytes(file, "abc"));
        EXPECT_TRUE(FileExists(file));
        EXPECT_FALSE(IsDirAttr(GetFileAttr(file)));
        ASSERT_TRUE(FindFile::FindOne(file, data));
        EXPECT_EQ(data.size, 3u);
        EXPECT_FALSE(data.isDirectory);
        ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + file).c_str()));
        EXPECT_FALSE(FileExists(file));
    }
}

// "a." next to "a": the plain form of "a." would name "a", so it must never be tried.
TEST_F(FileSystemTest, DottedNameIsNeverTakenForItsPlainTwin) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"twin", "plain twin"));
    EXPECT_FALSE(FileExists(folder_ / L"twin."));
    EXPECT_EQ(GetFileAttr(folder_ / L"twin "), INVALID_FILE_ATTRIBUTES);
    FindData data;
    EXPECT_FALSE(FindFile::FindOne(folder_ / L"twin.", data));
    EXPECT_FALSE(data.error);
    EXPECT_FALSE(FindFile::FindOne(L"\\\\?\\" + folder_.Path() + L"\\twin.", data));

    ASSERT_TRUE(WriteFileBytes(folder_ / L"twin.", "dot"));
    ASSERT_TRUE(FindFile::FindOne(folder_ / L"twin.", data));
    EXPECT_EQ(data.size, 3u);
    ASSERT_TRUE(SetAttributesDirect(folder_ / L"twin", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttr(folder_ / L"twin.") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(GetFileAttr(folder_ / L"twin") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FileSystemTest, RelativePathsUseTheCurrentDirectory) {
    CurrentDirGuard guard;
    ASSERT_TRUE(SetCurrentDir(folder_.Path()));
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"rel."));
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"rel.\\in "));
    EXPECT_TRUE(FileExists(L"rel.\\in "));
    EXPECT_TRUE(FileExists(L".\\rel."));
    EXPECT_FALSE(FileExists(L"rel"));
    EXPECT_TRUE(IsDirAttr(GetFileAttr(L"rel.\\in ")));
}

TEST_F(FileSystemTest, MissingEntries) {
    EXPECT_EQ(GetFileAttr(folder_ / L"missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(FileExists(folder_ / L"missing"));
    EXPECT_FALSE(FileExists(folder_ / L"missing\\below"));
    EXPECT_FALSE(FileExists(L""));
}

TEST_F(FileSystemTest, FindFileOnEmptyFolder) {
    FindFile find(folder_.Path() + L"\\*");
    FindData data;
    data.error = true; // left over from an earlier failure: cleared by the call
    EXPECT_FALSE(find.Next(data));
    EXPECT_FALSE(data.error);
    EXPECT_TRUE(data.path.empty());
    EXPECT_FALSE(find.Next(data));
    EXPECT_FALSE(data.error);
}

TEST_F(FileSystemTest, FindFileListsEntriesWithTheirDetails) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"a.txt", "abc"));
    ASSERT_TRUE(WriteFileBytes(folder_ / L"empty", ""));
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"sub"));
    ASSERT_TRUE(WriteFileBytes(folder_ / L"sub\\inner", "not listed"));
    ASSERT_TRUE(SetAttributesDirect(folder_ / L"empty", FILE_ATTRIBUTE_HIDDEN));

    bool error = true;
    auto entries = ListAll(folder_.Path() + L"\\*", &error);
    EXPECT_FALSE(error);
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_EQ(entries.count(L"a.txt"), 1u);
    ASSERT_EQ(entries.count(L"empty"), 1u);
    ASSERT_EQ(entries.count(L"sub"), 1u);

    const FindData& a = entries[L"a.txt"];
    EXPECT_EQ(a.path, folder_ / L"a.txt");
    EXPECT_EQ(a.size, 3u);
    EXPECT_FALSE(a.isDirectory);
    EXPECT_FALSE(a.isReparsePoint);
    EXPECT_NE(a.modificationTime, 0u);
    const FindData& empty = entries[L"empty"];
    EXPECT_EQ(empty.size, 0u);
    EXPECT_NE(empty.attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    const FindData& sub = entries[L"sub"];
    EXPECT_TRUE(sub.isDirectory);
    EXPECT_NE(sub.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // A pattern that selects by name keeps its folder part in the paths.
    auto selected = ListAll(folder_.Path() + L"/*.txt");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.begin()->second.path, folder_.Path() + L"/a.txt");
}

// Creates a file of the given size (sparse where the file system allows) with the given times.
bool MakeFile(const std::wstring& path, int64_t size, const FILETIME& accessed,
              const FILETIME& written) {
    test::WriteFileBytes(path, "");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER end;
    end.QuadPart = size;
    bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
              SetFileTime(h, nullptr, &accessed, &written);
    CloseHandle(h);
    return ok;
}

uint64_t Ticks(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST_F(FileSystemTest, FindFileReportsSizesAndTimesExactly) {
    // Beyond 4 GiB, so the high half of the size counts. 1 January 2020 and 2010, 00:00 UTC
    // (Wine reports no last access before the last write, and keeps no creation time).
    const std::wstring big = folder_ / L"big.bin";
    ASSERT_TRUE(MakeFile(big, 0x140000003LL, FILETIME{0x69050000u, 0x01D5C036u},
                         FILETIME{0x5C6E0000u, 0x01CA8A75u}));
    FindData data;
    ASSERT_TRUE(FindFile::FindOne(big, data));
    EXPECT_EQ(data.size, 0x140000003ull);
    EXPECT_EQ(Ticks(data.rawLastAccessTime), 0x01D5C03669050000ull);
    EXPECT_EQ(Ticks(data.rawModificationTime), 0x01CA8A755C6E0000ull);
    EXPECT_EQ(data.lastAccessTime, 0x01D5C03669050000ull * 100);
    EXPECT_EQ(data.modificationTime, 0x01CA8A755C6E0000ull * 100);
    EXPECT_NE(Ticks(data.rawCreationTime), 0u);
    EXPECT_EQ(data.creationTime, Ticks(data.rawCreationTime) * 100);

    // The scanner reports the same entry identically.
    auto entries = ListAll(folder_.Path() + L"\\*");
    ASSERT_EQ(entries.size(), 1u);
    const FindData& listed = entries.begin()->second;
    EXPECT_EQ(listed.size, data.size);
    EXPECT_EQ(listed.creationTime, data.creationTime);
    EXPECT_EQ(listed.lastAccessTime, data.lastAccessTime);
    EXPECT_EQ(listed.modificationTime, data.modificationTime);

    // 1 January 2200: the count of nanoseconds no longer fits 64 bits and stays at the maximum
    // rather than wrapping round to an early date.
    const std::wstring future = folder_ / L"future.bin";
    const FILETIME year2200{0x9EF10000u, 0x029F8E12u};
    ASSERT_TRUE(MakeFile(future, 1, year2200, year2200));
    ASSERT_TRUE(FindFile::FindOne(future, data));
    ASSERT_EQ(Ticks(data.rawModificationTime), Ticks(year2200));
    EXPECT_EQ(data.modificationTime, UINT64_MAX);
    EXPECT_EQ(data.lastAccessTime, UINT64_MAX);
}

TEST_F(FileSystemTest, FindFileFailures) {
    struct Case {
        std::wstring pattern;
        bool error;
    };
    ASSERT_TRUE(WriteFileBytes(folder_ / L"file", "f"));
    const Case cases[] = {
        {L"", false},
        {folder_ / L"missing\\*", false}, // path not found
        {folder_ / L"*.none", false},     // nothing matches
        {folder_ / L"missing", false},    // file not found
        {folder_ / L"bad|name\\*", true}, // invalid name
        {folder_ / L"file\\*", true},     // a file is no folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pattern));
        FindFile find(c.pattern);
        FindData data;
        data.error = !c.error;
        EXPECT_FALSE(find.Next(data));
        EXPECT_EQ(data.error, c.error);
    }

    FindFile none;
    FindData data;
    EXPECT_FALSE(none.Next(data));
    EXPECT_FALSE(data.error);
}

TEST_F(FileSystemTest, SetPatternStartsAgain) {
    for (const wchar_t* name : {L"1", L"2", L"3"})
        ASSERT_TRUE(WriteFileBytes(folder_ / name, name == std::wstring_view(L"2") ? "22" : "1"));
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"other"));
    ASSERT_TRUE(WriteFileBytes(folder_ / L"other\\x", "x"));

    FindFile find(folder_.Path() + L"\\*");
    FindData data;
    ASSERT_TRUE(find.Next(data));
    find.SetPattern(folder_.Path() + L"\\other\\*");
    ASSERT_TRUE(find.Next(data));
    EXPECT_EQ(data.path, folder_ / L"other\\x");
    EXPECT_FALSE(find.Next(data));

    find.SetPattern(folder_.Path() + L"\\*");
    size_t count = 0;
    while (find.Next(data))
        ++count;
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(data.error);
}

TEST_F(FileSystemTest, FindOne) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"a.txt", "abcd"));
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"dir"));

    FindData data;
    ASSERT_TRUE(FindFile::FindOne(folder_ / L"a.txt", data));
    EXPECT_EQ(data.path, folder_ / L"a.txt");
    EXPECT_EQ(data.size, 4u);
    EXPECT_FALSE(data.isDirectory);
    EXPECT_FALSE(data.error);

    ASSERT_TRUE(FindFile::FindOne(folder_ / L"dir", data));
    EXPECT_TRUE(data.isDirectory);
    EXPECT_EQ(data.path, folder_ / L"dir");

    // Given in long form, the path is reported as given.
    const std::wstring longPath = L"\\\\?\\" + folder_.Path() + L"\\a.txt";
    ASSERT_TRUE(FindFile::FindOne(longPath, data));
    EXPECT_EQ(data.path, longPath);
    ASSERT_TRUE(CreateFolderDirect(folder_ / L"dir."));
    ASSERT_TRUE(FindFile::FindOne(L"\\\\?\\" + folder_.Path() + L"\\dir.", data));
    EXPECT_TRUE(data.isDirectory);

    struct Case {
        std::wstring path;
        bool error;
    };
    const Case failures[] = {
        // Wildcards are refused even where they would match.
        {folder_ / L"a.tx?", false},
        {folder_ / L"*", false},
        {L"\\\\?\\" + folder_.Path() + L"\\*.txt", false},
        {folder_ / L"missing", false},
        {folder_ / L"missing\\x", false},
        {L"", false},
        {folder_ / L"bad|name\\x", true},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        FindData result;
        result.error = !c.error;
        EXPECT_FALSE(FindFile::FindOne(c.path, result));
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.path.empty());
    }
}

} // namespace
} // namespace tolvik
