#include "integration/uninstall_entry.h"

#include "files/paths.h"
#include "removal/registration_cleanup.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring EntryKey(UninstallEntryKey.substr(1)); // as RegOpenKeyExW wants it

class UninstallEntry : public testing::Test {
  protected:
    ScratchRegKey entry_{HKEY_LOCAL_MACHINE, EntryKey};
};

TEST(VersionTextTest, ShowsVersionBetaNumberAndPlatform) {
    EXPECT_EQ(VersionText(), L"7.10 beta 2 (64-bit)");
}

TEST_F(UninstallEntry, WritesEveryValueOfTheEntry) {
    RegisterUninstallEntry(test::TestInstallation());
    std::wstring program = test::TestInstallation().ProgramPath();
    std::wstring folder = program;
    RemoveNameFromPath(folder);

    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"DisplayName", L"Tolvik 7.10 beta 2 (64-bit)"},
        {L"DisplayVersion", L"7.10.2"},
        {L"UninstallString", L"\"" + program + L"\""},
        {L"DisplayIcon", folder + L"\\Tolvik.exe"},
        {L"InstallLocation", folder},
        {L"Publisher", std::wstring(PublisherName)},
    };
    for (const auto& [name, expected] : strings) {
        std::wstring value;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    const std::pair<const wchar_t*, DWORD> numbers[] = {
        {L"VersionMajor", 7}, {L"VersionMinor", 10}, {L"NoModify", 1},
        {L"NoRepair", 1},     {L"Language", 0},
    };
    for (const auto& [name, expected] : numbers) {
        DWORD value = 0xFFFF;
        EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, EntryKey, name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
}

TEST_F(UninstallEntry, DisplayIconIsKeptOnlyWhileItsFileExists) {
    TempFolder folder(L"icon");
    std::wstring icon = folder / L"custom.ico";
    ASSERT_TRUE(WriteFileBytes(icon, "icon"));
    std::wstring tolvik = test::BinFile(L"Tolvik.exe");

    struct Case {
        std::wstring before;
        std::wstring expected;
    };
    const Case cases[] = {
        {icon, icon},                      // an existing file, whatever it is, stays
        {folder / L"deleted.ico", tolvik}, // a missing file is replaced
        {L"", tolvik},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayIcon", c.before), 0);
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayName", L"old"), 0);
        RegisterUninstallEntry(test::TestInstallation());
        std::wstring value;
        ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayIcon", value));
        EXPECT_EQ(value, c.expected) << c.before.c_str();
        ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayName", value));
        EXPECT_EQ(value, L"Tolvik 7.10 beta 2 (64-bit)") << "every other value is rewritten";
    }
}

TEST_F(UninstallEntry, UninstallCommandIsQuotedSoItCannotRunAnotherProgram) {
    RegisterUninstallEntry(test::TestInstallation());
    std::wstring value;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"UninstallString", value));
    ASSERT_GE(value.size(), 2u);
    EXPECT_EQ(value.front(), L'"');
    EXPECT_EQ(value.back(), L'"');
    EXPECT_EQ(value.substr(1, value.size() - 2), test::TestInstallation().ProgramPath())
        << "no options";
}

std::wstring Today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return InstallDateText(now);
}

TEST(InstallDateTextTest, IsYearMonthAndDayWithLeadingZeros) {
    SYSTEMTIME date{};
    date.wYear = 2026;
    date.wMonth = 3;
    date.wDay = 7;
    EXPECT_EQ(InstallDateText(date), L"20260307");
    date.wYear = 987;
    date.wMonth = 12;
    date.wDay = 31;
    EXPECT_EQ(InstallDateText(date), L"09871231");
}

TEST_F(UninstallEntry, WritesTheQuietCommandTheSizeAndTheDate) {
    // The installation's list names two files this test made: 5000 + 3000 bytes, 8 KiB rounded up.
    ScratchFile first(test::BinFile(L"size-first.bin"));
    ScratchFile second(test::BinFile(L"size-second.bin"));
    ScratchFile list(test::BinFile(InstalledFileListName));
    ASSERT_TRUE(WriteFileBytes(first.Path(), std::string(5000, 'a')));
    ASSERT_TRUE(WriteFileBytes(second.Path(), std::string(3000, 'b')));
    ASSERT_TRUE(WriteFileBytes(list.Path(), "size-first.bin\r\nsize-second.bin\r\n"));

    const std::wstring before = Today();
    RegisterUninstallEntry(test::TestInstallation());
    const std::wstring after = Today();

    std::wstring quiet;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"QuietUninstallString", quiet));
    EXPECT_EQ(quiet, L"\"" + test::TestInstallation().ProgramPath() + L"\" -s");

    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, EntryKey, L"EstimatedSize", type, data));
    EXPECT_EQ(type, DWORD{REG_DWORD});
    DWORD size = 0;
    ASSERT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, EntryKey, L"EstimatedSize", size));
    EXPECT_EQ(size, 8u) << "the listed files, in KiB";

    std::wstring date;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"InstallDate", date));
    EXPECT_TRUE(date == before || date == after) << date.c_str();
}

TEST_F(UninstallEntry, ARepeatedSetupKeepsTheFirstInstallDate) {
    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"InstallDate", L"20010203"), 0);
    RegisterUninstallEntry(test::TestInstallation());
    RegisterUninstallEntry(test::TestInstallation());
    std::wstring date;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"InstallDate", date));
    EXPECT_EQ(date, L"20010203");

    // An empty date is none: it gets today's.
    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"InstallDate", L""), 0);
    const std::wstring before = Today();
    RegisterUninstallEntry(test::TestInstallation());
    const std::wstring after = Today();
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"InstallDate", date));
    EXPECT_TRUE(date == before || date == after) << date.c_str();
}

// The entry outlives the rest of the registration, so that a run cut short can be finished
// through it; then it goes as a whole.
TEST_F(UninstallEntry, UninstallRemovesTheWholeEntryLast) {
    RegisterUninstallEntry(test::TestInstallation());
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey));
    RemoveRegistration(test::TestInstallation());
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey));
    RemoveUninstallEntry();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey));
}

// Sizes of the installed files: 1 + 1024 + 1025 bytes listed, 5000 more not listed.
class InstalledSize : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW((folder_ / L"sub").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((folder_ / L"sub\\deeper").c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(folder_ / L"a.txt", std::string(1, 'a')));
        ASSERT_TRUE(WriteFileBytes(folder_ / L"sub\\b.bin", std::string(1024, 'b')));
        ASSERT_TRUE(WriteFileBytes(folder_ / L"sub\\deeper\\c.bin", std::string(1025, 'c')));
        ASSERT_TRUE(WriteFileBytes(folder_ / L"unlisted.bin", std::string(5000, 'u')));
        ASSERT_TRUE(WriteFileBytes(outside_ / L"big.bin", std::string(100000, 'o')));
    }
    void WriteList(std::string_view text) {
        ASSERT_TRUE(WriteFileBytes(folder_ / L"Uninstall.lst", text));
    }
    TempFolder folder_{L"installed"};
    TempFolder outside_{L"outside"};
};

TEST_F(InstalledSize, CountsTheListedFilesOnceEachAndNothingOutside) {
    struct Case {
        const char* what;
        std::string list;
        DWORD kib;
    };
    auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
    // The outside file by its full path, and relative to the installation folder (both temporary
    // folders lie in the same folder).
    const std::string outside = narrow(outside_ / L"big.bin");
    const std::string upAndOver = "..\\" + narrow(GetFileName(outside_.Path())) + "\\big.bin";
    const Case cases[] = {
        {"every listed file, rounded up", "a.txt\r\nsub\\b.bin\r\nsub/deeper/c.bin\r\n", 3},
        {"one byte is one KiB", "a.txt\r\n", 1},
        {"exactly one KiB", "sub\\b.bin\r\n", 1},
        {"a file listed twice, in other spellings", "sub\\b.bin\nSUB\\B.BIN\nsub/b.bin\n", 1},
        {"folders, missing files and the list itself add nothing",
         "sub\r\nsub\\deeper\r\ngone.txt\r\n\r\n", 0},
        {"nothing outside the folder",
         upAndOver + "\r\n" + outside + "\r\nsub\\..\\..\\" + narrow(GetFileName(outside_.Path())) +
             "\\big.bin\r\n",
         0},
        {"an empty list", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteList(c.list);
        EXPECT_EQ(InstalledSizeKiB(folder_.Path()), c.kib);
    }
}

TEST_F(InstalledSize, WithoutAListEveryFileBelowTheFolderCounts) {
    // 1 + 1024 + 1025 + 5000 bytes.
    EXPECT_EQ(InstalledSizeKiB(folder_.Path()), 7u);
    EXPECT_EQ(InstalledSizeKiB(folder_.Path() + L"\\"), 7u);
}

} // namespace
