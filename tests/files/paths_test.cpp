#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <string_view>

#include "common/fixtures.h"
#include "places/installation.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "places/installation.h"

namespace tolvik {
namespace {

using test::CurrentDirGuard;
using test::TempFolder;

int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(PathText, SeparatorsAndDrivePrefixes) {
    EXPECT_TRUE(IsPathSeparator(L'\\'));
    EXPECT_TRUE(IsPathSeparator(L'/'));
    EXPECT_FALSE(IsPathSeparator(L':'));
    EXPECT_FALSE(IsPathSeparator(L'\0'));

    struct Case {
        std::wstring_view path;
        bool drive;
    };
    // The letters next to the ASCII ranges guard the range checks.
    const Case cases[] = {
        {L"C:", true},  {L"c:\\x", true}, {L"z:", true},       {L"A:", true},
        {L"Z:x", true}, {L"C", false},    {L"", false},        {L"1:", false},
        {L"@:", false}, {L"[:", false},   {L"`:", false},      {L"{:", false},
        {L":C", false}, {L"CC", false},   {L"\u00c4:", false}, // a letter, but not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(IsDrivePrefix(c.path), c.drive);
    }
}

TEST(PathText, IsFullPath) {
    struct Case {
        std::wstring_view path;
        bool full;
    };
    const Case cases[] = {
        {L"C:\\", true},
        {L"C:/x", true},
        {L"c:\\dir\\x", true},
        {L"\\\\srv\\share", true},
        {L"\\\\", true},
        {L"\\\\?\\C:\\x", true},
        {L"C:", false},
        {L"C:x", false},
        {L"\\x", false},
        {L"/x", false},
        {L"//srv/share", false},
        {L"x\\y", false},
        {L"", false},
        {L"\\", false},
        {L"1:\\x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(IsFullPath(c.path), c.full);
    }
}

TEST(PathText, NamePositionNameAndFolderPart) {
    struct Case {
        std::wstring_view path;
        size_t pos;
        std::wstring_view name;
        std::wstring_view folder;
    };
    const Case cases[] = {
        {L"C:\\dir\\name.txt", 7, L"name.txt", L"C:\\dir\\"},
        {L"C:x", 2, L"x", L"C:"},
        {L"a/b", 2, L"b", L"a/"},
        {L"a\\b/c", 4, L"c", L"a\\b/"},
        {L"dir\\", 4, L"", L"dir\\"},
        {L"name", 0, L"name", L""},
        {L"", 0, L"", L""},
        {L"C:", 2, L"", L"C:"},
        {L"C:\\", 3, L"", L"C:\\"},
        {L"\\name", 1, L"name", L"\\"},
        {L"\\\\srv\\share\\f", 12, L"f", L"\\\\srv\\share\\"},
        {L"1:x", 0, L"1:x", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(GetNamePos(c.path), c.pos);
        EXPECT_EQ(GetFileName(c.path), c.name);
        EXPECT_EQ(GetFolderPart(c.path), c.folder);
    }
}

TEST(PathText, RemoveNameFromPathKeepsRootSeparators) {
    struct Case {
        std::wstring_view path;
        std::wstring_view expected;
    };
    const Case cases[] = {
        {L"C:\\dir\\name", L"C:\\dir"},
        {L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\name", L"C:\\"},
        {L"C:/name", L"C:/"},
        {L"C:\\", L"C:\\"},
        {L"C:name", L"C:"},
        {L"C:", L"C:"},
        {L"dir\\name", L"dir"},
        {L"a/b/", L"a/b"},
        {L"\\name", L"\\"},
        {L"/name", L"/"},
        {L"name", L""},
        {L"", L""},
        {L"\\\\server\\share\\name", L"\\\\server\\share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring path(c.path);
        RemoveNameFromPath(path);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(PathText, ReplaceName) {
    struct Case {
        std::wstring_view path;
        std::wstring_view name;
        std::wstring_view expected;
    };
    const Case cases[] = {
        {L"C:\\dir\\old.txt", L"new.lst", L"C:\\dir\\new.lst"},
        {L"C:old", L"new", L"C:new"},
        {L"old", L"new", L"new"},
        {L"dir\\", L"x", L"dir\\x"},
        {L"a/b", L"c", L"a/c"},
        {L"", L"x", L"x"},
        {L"a\\b", L"", L"a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring path(c.path);
        ReplaceName(path, c.name);
        EXPECT_EQ(path, c.expected);
    }

    // The new name may be a view of the path itself.
    std::wstring path = L"C:\\dir\\a-rather-long-name-that-forces-growth";
    ReplaceName(path, std::wstring_view(path).substr(0, 7));
    EXPECT_EQ(path, L"C:\\dir\\C:\\dir\\");
    path = L"C:\\dir\\name";
    ReplaceName(path, std::wstring_view(path).substr(7));
    EXPECT_EQ(path, L"C:\\dir\\name");
}

TEST(PathText, LastCharAndEndSlash) {
    EXPECT_EQ(GetLastChar(L""), L'\0');
    EXPECT_EQ(GetLastChar(L"ab"), L'b');
    EXPECT_EQ(GetLastChar(L"C:\\"), L'\\');

    struct Case {
        std::wstring_view path;
        std::wstring_view expected;
    };
    const Case cases[] = {
        {L"", L""},       {L"x", L"x\\"},   {L"x\\", L"x\\"},
        {L"x/", L"x/\\"}, {L"C:", L"C:\\"}, {L"C:\\", L"C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring path(c.path);
        AddEndSlash(path);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(PathText, MakePath) {
    struct Case {
        std::wstring_view folder;
        std::wstring_view name;
        std::wstring_view expected;
    };
    const Case cases[] = {
        {L"C:", L"x", L"C:x"},       {L"c:", L"x", L"c:x"},
        {L"C:\\", L"x", L"C:\\x"},   {L"dir", L"x", L"dir\\x"},
        {L"dir\\", L"x", L"dir\\x"}, {L"dir/", L"x", L"dir/\\x"},
        {L"", L"x", L"x"},           {L"", L"", L""},
        {L"dir", L"", L"dir\\"},     {L"C:\\dir", L"sub\\x.txt", L"C:\\dir\\sub\\x.txt"},
        {L"1:", L"x", L"1:\\x"},     {L"\\\\srv\\share", L"x", L"\\\\srv\\share\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::PrintToString(std::wstring(c.folder) + L" | " + std::wstring(c.name)));
        EXPECT_EQ(MakePath(c.folder, c.name), c.expected);
    }
}

TEST(PathText, HasWildcards) {
    struct Case {
        std::wstring_view path;
        bool wild;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\x", false},
        {L"C:\\*.txt", true},
        {L"a?b", true},
        {L"\\\\?\\C:\\a?", true},
        {L"\\\\?\\C:\\*", true},
        {L"\\\\?\\", false},
        {L"", false},
        {L"?", true},
        {L"C:\\dir\\x.txt", false},
        {L"\\\\.\\x?", true},
        {L"x\\\\?\\y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(HasWildcards(c.path), c.wild);
    }
}

// Names taken from translated texts: only a name that stays in the folder it is joined to is
// plain, and only a plain name of a document type is a document.
TEST(PathText, PlainNamesAndDocumentNames) {
    struct Case {
        std::wstring_view name;
        bool plain;
        bool document;
    };
    const Case cases[] = {
        {L"WhatsNew.txt", true, true},
        {L"Nyheter.HTML", true, true},
        {L"Новое.rtf", true, true},
        {L"notes v2.pdf", true, true},
        {L"Tolvik.exe", true, false},
        {L"News.txt.bat", true, false},
        {L"README", true, false},
        {L".txt", true, false},
        {L"..\\x.txt", false, false},
        {L"..\\..\\Windows\\System32\\cmd.exe", false, false},
        {L"..", false, false},
        {L"a..b.txt", false, false},
        {L"C:\\Windows\\notepad.txt", false, false},
        {L"\\\\server\\share\\x.txt", false, false},
        {L"\\\\?\\C:\\x.txt", false, false},
        {L"sub\\x.txt", false, false},
        {L"sub/x.txt", false, false},
        {L"C:x.txt", false, false},
        {L"x.txt:stream", false, false},
        {L"x*.txt", false, false},
        {L"x?.txt", false, false},
        {L"a\"b.txt", false, false},
        {L"a<b>.txt", false, false},
        {L"a|b.txt", false, false},
        {L"tab\t.txt", false, false},
        {L"x.txt.", false, false},
        {L"x.txt ", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(IsPlainName(c.name), c.plain);
        EXPECT_EQ(IsPlainDocumentName(c.name), c.document);
    }
}

// A deletion below a folder the user controls must never reach the program's own folder: the
// program folder counts as inside a target when the target is it or one of its parents.
TEST(PathText, SameOrBelow) {
    struct Case {
        std::wstring_view path;
        std::wstring_view folder;
        bool inside;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Tolvik", L"C:\\Program Files\\Tolvik", true},
        {L"C:\\Program Files\\Tolvik", L"c:\\program files\\TOLVIK\\", true},
        {L"C:\\Program Files\\Tolvik", L"C:\\Program Files", true},
        {L"C:\\Program Files\\Tolvik", L"C:/Program Files/", true},
        {L"C:\\Program Files\\Tolvik\\", L"C:\\", true},
        {L"C:\\Program Files\\Tolvik", L"C:\\Program Files\\Tol", false},
        {L"C:\\Program Files\\Tolvik", L"C:\\Program Files\\Tolvik\\Tolvik", false},
        {L"C:\\Program Files\\Tolvik", L"C:\\Program Files\\Tolvik2", false},
        {L"C:\\Program Files\\Tolvik", L"D:\\Program Files", false},
        {L"C:\\Program Files\\\u00c4rchiv", L"C:\\Program Files\\\u00e4rchiv", true},
        {L"C:\\Program Files\\Tolvik", L"", false},
        {L"", L"C:\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::PrintToString(std::wstring(c.path) + L" | " + std::wstring(c.folder)));
        EXPECT_EQ(IsSameOrBelow(c.path, c.folder), c.inside);
    }
}

TEST(MakeLongPath, FullPaths) {
    struct Case {
        std::wstring_view path;
        bool made;
        std::wstring_view expected; // when made
    };
    const Case cases[] = {
        {L"C:\\a\\b", true, L"\\\\?\\C:\\a\\b"},
        {L"c:/a", true, L"\\\\?\\c:/a"},
        {L"\\\\srv\\share\\f", true, L"\\\\?\\UNC\\srv\\share\\f"},
        {L"\\\\srv", true, L"\\\\?\\UNC\\srv"},
        {L"\\\\", false, L""},
        {L"", false, L""},
        // Already long or a device path: no second form to try.
        {L"\\\\?\\C:\\x", false, L""},
        {L"\\\\?\\UNC\\srv\\share", false, L""},
        {L"\\\\.\\pipe\\x", false, L""},
        // Relative to drive C's own current directory, which we cannot join safely.
        {L"C:x", false, L""},
        {L"C:", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring out = L"untouched";
        ASSERT_EQ(MakeLongPath(c.path, out), c.made);
        EXPECT_EQ(out, c.made ? c.expected : L"untouched");
    }
}

// Relative paths are joined with the current directory, which each case sets and restores.
class MakeLongPathRelative : public testing::Test {
  protected:
    TempFolder folder_{L"cwd"};
    CurrentDirGuard guard_;
};

TEST_F(MakeLongPathRelative, JoinsWithTheCurrentDirectory) {
    const std::wstring& cwd = folder_.Path();
    ASSERT_TRUE(IsDrivePrefix(cwd));
    ASSERT_TRUE(SetCurrentDir(cwd));
    const std::wstring prefix = L"\\\\?\\";
    struct Case {
        std::wstring_view path;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"\\x", prefix + cwd[0] + L":\\x"},
        {L"/x", prefix + cwd[0] + L":/x"},
        {L".\\x", prefix + cwd + L"\\x"},
        {L"./x", prefix + cwd + L"\\x"},
        {L"x\\y", prefix + cwd + L"\\x\\y"},
        {L"x", prefix + cwd + L"\\x"},
        // No other normalisation.
        {L"..\\x", prefix + cwd + L"\\..\\x"},
        {L"x\\.\\y", prefix + cwd + L"\\x\\.\\y"},
        {L".", prefix + cwd + L"\\."},
        {L".x", prefix + cwd + L"\\.x"},
        {L"name.", prefix + cwd + L"\\name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring out;
        ASSERT_TRUE(MakeLongPath(c.path, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(MakeLongPathRelative, UsesTheCurrentDriveAndRootAsGiven) {
    // The drive letter comes from the current directory, as Windows spells it.
    std::wstring lower = folder_.Path();
    lower[0] = static_cast<wchar_t>(towlower(lower[0]));
    ASSERT_NE(lower[0], folder_.Path()[0]) << "the temp folder's drive letter should be upper case";
    ASSERT_TRUE(SetCurrentDir(lower));
    std::wstring out;
    ASSERT_TRUE(MakeLongPath(L"\\x", out));
    EXPECT_EQ(out, std::wstring(L"\\\\?\\") + lower[0] + L":\\x");

    // At a drive root no second separator is added.
    std::wstring root = folder_.Path().substr(0, 3);
    ASSERT_TRUE(SetCurrentDir(root));
    ASSERT_TRUE(MakeLongPath(L"x\\y", out));
    EXPECT_EQ(out, L"\\\\?\\" + root + L"x\\y");
}

TEST_F(MakeLongPathRelative, CurrentDirectoryRoundTrip) {
    ASSERT_TRUE(SetCurrentDir(folder_.Path()));
    std::wstring current;
    ASSERT_TRUE(GetCurrentDir(current));
    EXPECT_EQ(current, folder_.Path());

    // A failed change keeps the current directory.
    EXPECT_FALSE(SetCurrentDir(folder_ / L"missing"));
    ASSERT_TRUE(GetCurrentDir(current));
    EXPECT_EQ(current, folder_.Path());
}

TEST(CompareNoCase, WholeStrings) {
    struct Case {
        std::wstring_view a;
        std::wstring_view b;
        int sign;
    };
    const Case cases[] = {
        {L"abc", L"ABC", 0},
        {L"Setup.EXE", L"setup.exe", 0},
        {L"\u00c4bc", L"\u00e4BC", 0}, // case folding beyond ASCII
        {L"a", L"b", -1},
        {L"B", L"a", 1},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"ab", L"a", 1},
        // String sort: the hyphen counts and sorts before letters (a word sort would ignore it).
        {L"co-op", L"coop", -1},
        {L"coop", L"co-op", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.a) + L" | " + std::wstring(c.b)));
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.sign);
    }
}

TEST(CompareNoCase, FirstNCharacters) {
    struct Case {
        std::wstring_view a;
        std::wstring_view b;
        size_t n;
        int sign;
    };
    const Case cases[] = {
        {L"setupx", L"setup", 5, 0},
        {L"SETUPX", L"setupy", 5, 0},
        {L"se", L"setup", 5, -1}, // the shorter string's end takes part
        {L"setup", L"se", 5, 1},
        {L"setup", L"setupx", 6, -1},
        {L"SETUP", L"setup", 10, 0},
        {L"setup", L"setuq", 4, 0},
        {L"setup", L"setuq", 5, -1},
        {L"abc", L"xyz", 0, 0},
        {L"", L"", 3, 0},
        {L"", L"a", 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.a) + L" | " + std::wstring(c.b) +
                                            L" | " + std::to_wstring(c.n)));
        EXPECT_EQ(Sign(CompareNoCaseN(c.a, c.b, c.n)), c.sign);
    }

    // The views need not be terminated: only their own characters count.
    std::wstring_view text = L"setupxyz";
    EXPECT_EQ(CompareNoCaseN(text.substr(0, 5), L"setup", 10), 0);
    EXPECT_EQ(CompareNoCase(text.substr(0, 5), L"SETUP"), 0);
}

// The running program as the installation value names it: folder and file name.
std::wstring RunningProgram() {
    Installation installation;
    return OpenInstallation(installation) ? installation.ProgramPath() : std::wstring();
}

TEST(ModulePath, NamesThisExecutableAndItsFolder) {
    std::wstring path = RunningProgram();
    EXPECT_TRUE(IsFullPath(path)) << testing::PrintToString(path);
    EXPECT_EQ(CompareNoCase(GetFileName(path), L"files_tests.exe"), 0);
    EXPECT_TRUE(FileExists(path));

    std::wstring beside = test::BinFile(L"Uninstall.exe");
    EXPECT_EQ(CompareNoCase(beside, test::BinFile(L"Uninstall.exe")), 0)
        << testing::PrintToString(beside);
    EXPECT_TRUE(FileExists(beside));
}

// The executable copies itself into a folder so deep that its path no longer fits the first
// buffer of 256 characters, and runs the copy, which reports its own module path through a file.
// (259 characters: Wine starts no executable whose path is any longer.)
TEST(ModulePath, ReturnsLongPathsWhole) {
    constexpr wchar_t kReportVariable[] = L"TOLVIK_MODULE_PATH_REPORT";
    constexpr size_t kCopyPathLength = MAX_PATH - 1;
    wchar_t report[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(kReportVariable, report, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        // Running as the copy.
        ASSERT_TRUE(test::WriteFileText(report, RunningProgram()));
        return;
    }

    TempFolder folder(L"module");
    std::wstring deep = folder.Path();
    while (deep.size() < kCopyPathLength - 80) {
        deep += L"\\" + std::wstring(40, L'm');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring copy =
        deep + L"\\" + std::wstring(kCopyPathLength - deep.size() - 5, L'x') + L".exe";
    ASSERT_EQ(copy.size(), kCopyPathLength);
    ASSERT_TRUE(CopyFileW(RunningProgram().c_str(), copy.c_str(), TRUE));
    const std::wstring reportFile = folder / L"report.txt";
    const std::wstring childOutput = folder / L"output.txt";
    test::ProcessResult run =
        test::RunProcess(copy, L"--gtest_filter=ModulePath.ReturnsLongPathsWhole", {},
                         {std::wstring(kReportVariable) + L"=" + reportFile}, 60000, childOutput);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << test::ReadFileBytes(childOutput);

    std::string bytes = test::ReadFileBytes(reportFile);
    std::wstring reported(reinterpret_cast<const wchar_t*>(bytes.data()),
                          bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(CompareNoCase(reported, copy), 0) << testing::PrintToString(reported);
    EXPECT_EQ(reported.size(), copy.size());
}

} // namespace
} // namespace tolvik
