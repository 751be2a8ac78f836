// The settings file's format on its own: which lines are entries, how each kind of value is read
// and written, entry names, numbers, and the order in which a file is written.
#include "storage/settings_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvik;

namespace {

using enum EntryType;

struct LineCase {
    const wchar_t* line;
    bool entry;
    const wchar_t* name;
    const wchar_t* value;
    EntryType type;
};

// Each row gives a line and, only if it should be read as an entry, its expected name, value and
// kind. The rows show the reading rules: a value that begins with a quote is a string, and only
// one closing quote is dropped. A value that begins with the case-sensitive "bin:" is binary, and
// the marker is removed. Anything else is a number, kept as raw text and never trimmed. A line is
// no entry when it does not begin with an ASCII letter, has no "=", or has an empty name.
TEST(SettingsLine, TellsEntriesFromOtherLinesAndReadsEachKindOfValue) {
    const LineCase cases[] = {
        {L"HKCU\\Setup\\ShellExt=1", true, L"HKCU\\Setup\\ShellExt", L"1", EntryNumber},
        {L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"", true, L"HKCU\\Setup\\MenuItems\\AlwaysArc",
         L"*.iso", EntryString},
        {L"x=\"", true, L"x", L"", EntryString},
        {L"x=\"\"", true, L"x", L"", EntryString},
        {L"x=\"a\"\"", true, L"x", L"a\"", EntryString}, // only one closing quote goes
        {L"x=\"open", true, L"x", L"open", EntryString}, // no closing quote
        {L"x=\"a=b\"", true, L"x", L"a=b", EntryString},
        {L"x=bin:00ff", true, L"x", L"00ff", EntryBinary},
        {L"x=bin:", true, L"x", L"", EntryBinary},
        {L"x=Bin:00", true, L"x", L"Bin:00", EntryNumber}, // the marker is case-sensitive
        {L"x=", true, L"x", L"", EntryNumber},
        {L"x =1", true, L"x ", L"1", EntryNumber}, // nothing is trimmed
        {L"x= 1", true, L"x", L" 1", EntryNumber},
        {L"a=b=c", true, L"a", L"b=c", EntryNumber}, // the first "=" ends the name
        {L"Z\u00e4=1", true, L"Z\u00e4", L"1", EntryNumber},
        {L"[Global]", false, L"", L"", EntryNumber},
        {L";x=1", false, L"", L"", EntryNumber},
        {L" x=1", false, L"", L"", EntryNumber},
        {L"1x=1", false, L"", L"", EntryNumber},
        {L"=1", false, L"", L"", EntryNumber},
        {L"\u00c4x=1", false, L"", L"", EntryNumber}, // letters are ASCII letters
        {L"NoEquals", false, L"", L"", EntryNumber},
        {L"", false, L"", L"", EntryNumber},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        SettingsEntry entry;
        // ASSERT rather than EXPECT, so a wrongly sorted line ends the test before fields left
        // unset by a refused parse get compared.
        ASSERT_EQ(ParseSettingsLine(c.line, entry), c.entry);
        // For lines that are not entries only the verdict is checked; the expected name, value and
        // kind in those rows are never compared.
        if (!c.entry)
            continue;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.value, c.value);
        EXPECT_EQ(entry.type, c.type);
    }
}

// Strings are quoted without escaping inner quotes, and that reads back only because the reader
// drops just the last quote: `say "hi"` becomes `"say "hi""`. A string that begins with "bin:"
// stays quoted, so it reads back as a string and not as binary. Numbers and binary values are
// written bare.
TEST(SettingsLine, WritesEachKindSoThatItReadsBackTheSame) {
    const struct {
        SettingsEntry entry;
        const wchar_t* line;
    } cases[] = {
        {{L"HKCU\\Setup\\ShellExt", L"1", EntryNumber}, L"HKCU\\Setup\\ShellExt=1"},
        {{L"HKCU\\a", L"*.iso", EntryString}, L"HKCU\\a=\"*.iso\""},
        {{L"HKCU\\a", L"", EntryString}, L"HKCU\\a=\"\""},
        {{L"HKCU\\a", L"say \"hi\"", EntryString}, L"HKCU\\a=\"say \"hi\"\""},
        {{L"HKCU\\a", L"\"", EntryString}, L"HKCU\\a=\"\"\""},
        {{L"HKCU\\a", L"bin:x", EntryString}, L"HKCU\\a=\"bin:x\""},
        {{L"HKCU\\b", L"0A0B", EntryBinary}, L"HKCU\\b=bin:0A0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FormatSettingsLine(c.entry), c.line);
        SettingsEntry back;
        // Each written line is parsed again, and all three fields must match the entry it came
        // from.
        ASSERT_TRUE(ParseSettingsLine(FormatSettingsLine(c.entry), back));
        EXPECT_EQ(back.name, c.entry.name);
        EXPECT_EQ(back.value, c.entry.value);
        EXPECT_EQ(back.type, c.entry.type);
    }
}

// FitsOnOneLine refuses CR, LF or NUL in the name or the value, and "=" in the name, since the
// first "=" ends the name. In a value, "=", quotes and tabs are allowed. Written as is, a value
// such as "x\r\nGlobal\Integration=0" would start a second line holding its own entry.
TEST(SettingsLine, NothingButOneLineIsEverWrittenOrRead) {
    const struct {
        std::wstring name;
        std::wstring value;
        bool fits;
    } cases[] = {
        {L"HKCU\\a", L"a=b \"c\"\t", true},
        {L"HKCU\\a", L"", true},
        {L"HKCU\\a", L"x\r\nGlobal\\Integration=0", false},
        {L"HKCU\\a", L"x\n", false},
        {L"HKCU\\a", L"\rx", false},
        {L"HKCU\\a", std::wstring(L"x\0y", 3), false},
        {L"HKCU\\a=b", L"1", false},
        {L"HKCU\\a\nb", L"1", false},
        {L"HKCU\\a\rb", L"1", false},
        {std::wstring(L"HKCU\\a\0b", 8), L"1", false},
    };
    for (const auto& c : cases) {
        // The rows with a NUL are built with a length argument, because a bare literal would stop
        // at the NUL.
        SCOPED_TRACE(::testing::Message() << c.name << " / " << c.value);
        EXPECT_EQ(FitsOnOneLine(c.name, c.value), c.fits);
    }

    // An entry that does not fit is left out of the file, whatever its kind: binary values are
    // written exactly as they were read, so they get no other treatment.
    const std::vector<SettingsEntry> entries = {
        {L"HKCU\\b", L"00\r\nGlobal\\Integration=0", EntryBinary},
        {L"HKCU\\c", L"1\nGlobal\\SaveSettings=0", EntryNumber},
        {L"HKCU\\d", L"text\r\nHKCU\\e=1", EntryString},
        {L"HKCU\\f=\"1", L"x", EntryString},
        {std::wstring(L"HKCU\\g\0", 8), L"1", EntryNumber},
        {L"HKCU\\a", L"0A0B", EntryBinary},
    };
    // Only the last entry survives. The name holding "=" and the name with a trailing NUL (length
    // 8 keeps it) are dropped along with the three values holding line breaks. The file text
    // starts with U+FEFF, and each line ends in CRLF.
    EXPECT_EQ(FormatSettingsFile(entries), L"\xFEFF"
                                           L"HKCU\\a=bin:0A0B\r\n");

    // Text of several lines is no line: nothing is read from it.
    for (const std::wstring& text :
         {std::wstring(L"HKCU\\a=bin:00\r\nGlobal\\Integration=0"), std::wstring(L"a=1\nb=2"),
          std::wstring(L"a=\"x\ry\""), std::wstring(L"a=1\0b=2", 7)}) {
        // A single parse refuses any text with CR, LF or NUL anywhere, so no second entry can ride
        // along inside one line.
        SettingsEntry entry;
        EXPECT_FALSE(ParseSettingsLine(text, entry)) << text;
    }
}

// HKCU and HKLM stand for the two roots, and a null root adds no prefix. An empty value name
// leaves a trailing backslash for the key's default value, an empty key joins root and value
// directly, and a key that already ends in a backslash gets no second one.
TEST(SettingsEntryName, JoinsRootKeyAndValueWithOneBackslash) {
    const struct {
        HKEY root;
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* name;
    } cases[] = {
        {HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc",
         L"HKCU\\Setup\\MenuItems\\AlwaysArc"},
        {HKEY_LOCAL_MACHINE, L"Setup", L"ShellExt", L"HKLM\\Setup\\ShellExt"},
        {nullptr, L"Global", L"Integration", L"Global\\Integration"},
        {HKEY_CURRENT_USER, L"Setup", L"", L"HKCU\\Setup\\"}, // the key's default value
        {HKEY_CURRENT_USER, L"", L"exe64", L"HKCU\\exe64"},
        {HKEY_CURRENT_USER, L"", L"", L"HKCU\\"},
        {HKEY_CURRENT_USER, L"Setup\\", L"X", L"HKCU\\Setup\\X"},
        {nullptr, L"", L"X", L"X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsEntryName(c.root, c.key, c.value), c.name);
    }
}

// One optional "-" is read, then the leading decimal digits, stopping at the first other
// character. "+", a leading space or a second "-" yield 0, as does text with no digits. The low 32
// bits are what a DWORD keeps: "-1" gives 4294967295, and "4294967296" (2^32) gives 0.
TEST(SettingsNumber, ReadsASignAndLeadingDigitsAndKeepsTheLow32Bits) {
    const struct {
        const wchar_t* text;
        std::int64_t number;
        DWORD low;
    } cases[] = {
        {L"1", 1, 1},
        {L"0", 0, 0},
        {L"", 0, 0},
        {L"abc", 0, 0},
        {L"12abc", 12, 12},
        {L"007", 7, 7},
        {L"-1", -1, 4294967295u},
        {L"-", 0, 0},
        {L"--1", 0, 0},
        {L"+1", 0, 0},
        {L" 1", 0, 0},
        {L"4294967296", 4294967296, 0},
        {L"9223372036854775807", INT64_MAX, 4294967295u},
        // Too long for 64 bits: wraps as 64-bit arithmetic does, without overflowing.
        {L"99999999999999999999999", 200376420520689663, 4135583743u},
        {L"-99999999999999999999999", -200376420520689663, 159383553u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadSettingsNumber(c.text), c.number);
        // Converting to the unsigned DWORD keeps the value modulo 2^32, which is how the low
        // column is derived.
        EXPECT_EQ(static_cast<DWORD>(ReadSettingsNumber(c.text)), c.low);
    }
}

// Names are compared as unsigned 16-bit code units. So "B" (0x42) comes before "a" (0x61), and "a"
// before its extension "a\x". The surrogate pair (0xD83D first) comes before fullwidth A (0xFF21),
// though its code point is higher. The sort is stable, so both entries named "a" are kept in input
// order.
TEST(SettingsFileText, SortsByCodeUnitsPrefixFirstAndKeepsEqualNamesInOrder) {
    const std::vector<SettingsEntry> entries = {
        {L"b", L"1", EntryNumber},
        {L"a\\x", L"2", EntryNumber},
        {L"a", L"first", EntryString},
        {L"\xFF21", L"3", EntryNumber}, // FULLWIDTH A
        {L"B", L"4", EntryNumber},
        {L"a", L"second", EntryString},
        {L"\xD83D\xDE00", L"5", EntryNumber}, // a surrogate pair sorts by its code units
        {L"c", L"00", EntryBinary},
    };
    EXPECT_EQ(FormatSettingsFile(entries), L"\xFEFF"
                                           L"B=4\r\n"
                                           L"a=\"first\"\r\n"
                                           L"a=\"second\"\r\n"
                                           L"a\\x=2\r\n"
                                           L"b=1\r\n"
                                           L"c=bin:00\r\n"
                                           L"\xD83D\xDE00=5\r\n"
                                           L"\xFF21=3\r\n");
    // An empty list still yields the byte-order mark and nothing else.
    EXPECT_EQ(FormatSettingsFile({}), L"\xFEFF");
}

} // namespace
