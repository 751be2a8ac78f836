#include "integration/uninstall_entry.h"

#include "files/paths.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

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
    RegisterUninstallEntry();
    std::wstring program = GetModulePath();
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
    std::wstring tolvik = GetModuleFolderFile(L"Tolvik.exe");

    struct Case {
        std::wstring before;
        std::wstring expected;
    };
    const Case cases[] = {
        {icon, icon},                         // an existing file, whatever it is, stays
        {folder / L"deleted.ico", tolvik},    // a missing file is replaced
        {L"", tolvik},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayIcon", c.before), 0);
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayName", L"old"), 0);
        RegisterUninstallEntry();
        std::wstring value;
        ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayIcon", value));
        EXPECT_EQ(value, c.expected) << c.before.c_str();
        ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"DisplayName", value));
        EXPECT_EQ(value, L"Tolvik 7.10 beta 2 (64-bit)") << "every other value is rewritten";
    }
}

TEST_F(UninstallEntry, UninstallCommandIsQuotedSoItCannotRunAnotherProgram) {
    RegisterUninstallEntry();
    std::wstring value;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, EntryKey, L"UninstallString", value));
    ASSERT_GE(value.size(), 2u);
    EXPECT_EQ(value.front(), L'"');
    EXPECT_EQ(value.back(), L'"');
    EXPECT_EQ(value.substr(1, value.size() - 2), GetModulePath()) << "no options";
}

} // namespace
