#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "common/fixtures.h"
#include "files/text.h"
#include "support/handles.h"

namespace tolvik {
namespace {

using namespace std::literals;
using test::TempFolder;
using test::WriteFileBytes;

std::vector<std::wstring> Drain(StringList& list) {
    std::vector<std::wstring> strings;
    const wchar_t* text = nullptr;
    while (NextString(list, &text))
        strings.push_back(text);
    EXPECT_EQ(text, nullptr);
    return strings;
}

const unsigned char* U(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// ---- ANSI code page (1252 in the test environment) ----

constexpr char kGuard = '#';
constexpr wchar_t kWideGuard = L'#';
constexpr std::size_t kGuards = 4;

struct WideToAnsiCase {
    const wchar_t* text;
    std::size_t size;
    bool converted;
    std::string expected; // exact when converted; else the output must be a prefix of it
};

TEST(AnsiConversion, WideToAnsiIntoFixedBuffer) {
    const WideToAnsiCase cases[] = {
        {L"abc", 4, true, "abc"},
        {L"abc", 10, true, "abc"},
        {L"", 1, true, ""},
        {nullptr, 2, true, ""},
        {L"\x20AC\x00E9\x00FF", 4, true, "\x80\xE9\xFF"},
        {L"\x4E00", 2, true, "?"}, // not in the code page: the system's substitute
        {L"abc", 3, false, "abc"},
        {L"abc", 1, false, ""},
        {L"", 0, false, ""},
        {L"abc", 0, false, ""},
    };
    for (const WideToAnsiCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " text "
                     << testing::PrintToString(std::wstring(c.text ? c.text : L"")));
        std::string buffer(c.size + kGuards, kGuard);
        EXPECT_EQ(WideToAnsi(c.text, buffer.data(), c.size), c.converted);
        EXPECT_EQ(buffer.substr(c.size), std::string(kGuards, kGuard)); // nothing past size
        if (c.size == 0) {
            EXPECT_EQ(buffer, std::string(kGuards, kGuard)); // nothing written at all
            continue;
        }
        EXPECT_EQ(buffer[c.size - 1], '\0');
        std::string out = buffer.c_str();
        if (c.converted)
            EXPECT_EQ(out, c.expected);
        else
            EXPECT_EQ(c.expected.substr(0, out.size()), out);
    }
}

struct AnsiToWideCase {
    const char* text;
    std::size_t size;
    bool converted;
    std::wstring expected;
};

TEST(AnsiConversion, AnsiToWideIntoFixedBuffer) {
    const AnsiToWideCase cases[] = {
        {"abc", 4, true, L"abc"},
        {"\x80\xE9\xFF\x9F", 8, true, L"\x20AC\x00E9\x00FF\x0178"},
        {"", 1, true, L""},
        {nullptr, 1, true, L""},
        {"abcdef", 4, false, L"abcdef"},
        {"abc", 1, false, L""},
        {"abc", 0, false, L""},
    };
    for (const AnsiToWideCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " text " << (c.text ? c.text : "null"));
        std::wstring buffer(c.size + kGuards, kWideGuard);
        EXPECT_EQ(AnsiToWide(c.text, buffer.data(), c.size), c.converted);
        EXPECT_EQ(buffer.substr(c.size), std::wstring(kGuards, kWideGuard));
        if (c.size == 0) {
            EXPECT_EQ(buffer, std::wstring(kGuards, kWideGuard));
            continue;
        }
        EXPECT_EQ(buffer[c.size - 1], L'\0');
        std::wstring out = buffer.c_str();
        if (c.converted)
            EXPECT_EQ(out, c.expected);
        else
            EXPECT_EQ(c.expected.substr(0, out.size()), out);
    }
}

TEST(AnsiConversion, StringForms) {
    std::string narrow = "stale";
    EXPECT_TRUE(WideToAnsiString(L"", narrow));
    EXPECT_EQ(narrow, "");
    EXPECT_TRUE(WideToAnsiString(L"Gr\x00FC\x00DF"
                                 L"e \x20AC",
                                 narrow));
    EXPECT_EQ(narrow, "Gr\xFC\xDF"
                      "e \x80");
    // A view that is not terminated is cut where it ends; a 0 inside ends the text.
    EXPECT_TRUE(WideToAnsiString(std::wstring_view(L"abcdef", 3), narrow));
    EXPECT_EQ(narrow, "abc");
    EXPECT_TRUE(WideToAnsiString(L"ab\0cd"sv, narrow));
    EXPECT_EQ(narrow, "ab");

    std::wstring wide = L"stale";
    EXPECT_TRUE(AnsiToWideString("", wide));
    EXPECT_EQ(wide, L"");
    EXPECT_TRUE(AnsiToWideString("C:\\Program Files\\Caf\xE9 \x80", wide));
    EXPECT_EQ(wide, L"C:\\Program Files\\Caf\x00E9 \x20AC");
    EXPECT_TRUE(AnsiToWideString(std::string_view("xyz123", 3), wide));
    EXPECT_EQ(wide, L"xyz");

    // Long text round-trips through the code page.
    std::wstring longText;
    for (int i = 0; i < 5000; ++i)
        longText += static_cast<wchar_t>(i % 2 ? L'\x00E9' : L'a' + i % 26);
    ASSERT_TRUE(WideToAnsiString(longText, narrow));
    EXPECT_EQ(narrow.size(), longText.size());
    ASSERT_TRUE(AnsiToWideString(narrow, wide));
    EXPECT_EQ(wide, longText);
}

// ---- UTF-8 ----

struct Utf8Case {
    std::string bytes;
    std::size_t size;
    std::wstring expected;
    bool valid;
};

TEST(Utf8ToWideTest, DecodesIntoBufferWithoutOverrun) {
    const Utf8Case cases[] = {
        {"abc", 10, L"abc", true},
        {"", 1, L"", true},
        {"\xC3\xA9", 4, L"\x00E9", true},
        {"\xE2\x82\xAC", 4, L"\x20AC", true},
        {"\xF0\x9F\x98\x80", 4, L"\xD83D\xDE00", true},
        {"\xF4\x8F\xBF\xBF", 4, L"\xDBFF\xDFFF", true}, // U+10FFFF
        {"\xC0\xAF"
         "x",
         4, L"/x", true},                     // overlong, stored as decoded
        {"\xED\xA0\x80", 4, L"\xD800", true}, // surrogate, stored as decoded
        {"a\xF4\x90\x80\x80"
         "b",
         8, L"ab", false}, // above U+10FFFF: skipped
        {"a\xF7\xBF\xBF\xBF"
         "b",
         8, L"ab", false},
        {"a\x80"
         "b",
         8, L"a", false}, // continuation as lead
        {"a\xF8\x88\x80\x80\x80"
         "b",
         8, L"a", false}, // five-byte form
        {"a\xFC\x84\x80\x80\x80\x80"
         "b",
         8, L"a", false}, // six-byte form
        {"a\xFE"
         "b",
         8, L"a", false},
        {"a\xE2\x82", 8, L"a", false}, // cut by the end
        {"a\xE2\x82"
         "b",
         8, L"a", false}, // continuation missing
        {"a\xC3", 8, L"a", false},
        // Out of room: decoding stops, the result stays true.
        {"abc", 3, L"ab", true},
        {"abc", 1, L"", true},
        {"a\xF0\x9F\x98\x80", 3, L"a", true}, // a pair needs two units
        {"a\xF0\x9F\x98\x80", 4, L"a\xD83D\xDE00", true},
        {"abc", 0, L"", true}, // no room at all: no write
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " bytes " << testing::PrintToString(c.bytes));
        std::wstring buffer(c.size + kGuards, kWideGuard);
        EXPECT_EQ(Utf8ToWide(c.bytes.c_str(), buffer.data(), c.size), c.valid);
        EXPECT_EQ(buffer.substr(c.size), std::wstring(kGuards, kWideGuard));
        if (c.size == 0)
            continue;
        EXPECT_EQ(std::wstring(buffer.c_str()), c.expected);
        EXPECT_LT(c.expected.size(), c.size); // so the terminator is within the buffer
    }
    wchar_t one[2] = {L'#', L'#'};
    EXPECT_TRUE(Utf8ToWide(nullptr, one, 2));
    EXPECT_EQ(one[0], L'\0');
}

struct ValidityCase {
    std::string bytes;
    std::size_t length; // of bytes given to the check
    bool valid;
};

TEST(IsValidUtf8Test, ChecksLeadAndContinuationBytes) {
    const ValidityCase cases[] = {
        {"", 0, true},
        {"plain ascii\r\n", 13, true},
        {"\0\0"s, 2, true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, true},
        {"\xF8\x88\x80\x80\x80", 5, true},                 // five-byte form passes
        {"\xFC\x84\x80\x80\x80\x80", 6, true},             // six-byte form passes
        {"\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80", 9, true}, // overlong, surrogate, too large
        {"\x80", 1, false},
        {"a\xBF", 2, false},
        {"\xFE\x80\x80\x80\x80\x80\x80", 7, false}, // seven leading ones
        {"\xFF", 1, false},
        {"\xC3", 1, false},     // cut by the length
        {"\xC3\xA9", 1, false}, // the continuation lies past the length
        {"\xE2\x82\xAC", 2, false},
        {"\xC3"
         "A",
         2, false},
        {"\xFC\x84\x80\x80\x80", 5, false},
        {"\xE2\x82\xAC", 3, true},
    };
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, c.length)));
        // The bytes are copied to a buffer of exactly the given length.
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.begin() + c.length);
        EXPECT_EQ(IsValidUtf8(exact.data(), exact.size()), c.valid);
    }
}

struct DetectCase {
    std::string bytes;
    TextEncoding encoding;
};

TEST(DetectTextEncodingTest, MarksAndContent) {
    const DetectCase cases[] = {
        {"", TextEncoding::Ansi},
        {"plain", TextEncoding::Ansi},
        {"\xEF\xBB\xBF", TextEncoding::Ansi}, // a mark alone is too short
        {"\xEF\xBB\xBF"
         "a",
         TextEncoding::Utf8},
        {"\xEF\xBB\xBF\xC3\xA9", TextEncoding::Utf8},
        {"\xEF\xBB\xBF"
         "a\x80",
         TextEncoding::Ansi}, // content is not UTF-8
        {"\xEF\xBB\xBF\xFC\x84\x80\x80\x80\x80", TextEncoding::Utf8},
        {"\xFF\xFE", TextEncoding::Ansi}, // too short
        {"\xFE\xFF", TextEncoding::Ansi},
        {"\xFF\xFE"
         "a"s,
         TextEncoding::Ansi}, // no high byte to look at
        {"\xFF\xFE"
         "a\0"s,
         TextEncoding::Utf16},
        {"\xFE\xFF\0a"s, TextEncoding::Utf16},
        {"\xFE\xFF"
         "a"s,
         TextEncoding::Ansi},
        {"\xFF\xFE"
         "AAAA",
         TextEncoding::Ansi}, // all high bytes printable
        {"\xFF\xFE"
         "a\nb\r",
         TextEncoding::Ansi}, // line breaks do not count
        {"\xFF\xFE"
         "a\tb ",
         TextEncoding::Utf16}, // a tab does
        {"\xFE\xFF"
         "AAA\x1F",
         TextEncoding::Ansi}, // a low byte is not looked at
        {"\xFE\xFF"
         "A\x1F"
         "A",
         TextEncoding::Ansi},
        {"\xFE\xFF"
         "AA\x1F"
         "A",
         TextEncoding::Utf16},
        {"\xFF\xFE"
         "A\x1F",
         TextEncoding::Utf16},
        {"\xFF\xFE\xAC\x20\x3D\xD8", TextEncoding::Ansi}, // high bytes 0x20 and 0xD8
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(DetectTextEncoding(U(c.bytes), c.bytes.size()), c.encoding);
    }
}

// ---- StringList ----

TEST(StringListTest, AddNextAndReset) {
    StringList list;
    const wchar_t* text = L"not null";
    EXPECT_FALSE(NextString(list, &text));
    EXPECT_EQ(text, nullptr);

    AddString(list, L"first");
    AddString(list, nullptr); // counts as empty
    AddString(list, L"third");
    EXPECT_EQ(list.count, 3u);
    ASSERT_TRUE(NextString(list, &text));
    EXPECT_STREQ(text, L"first");
    ASSERT_TRUE(NextString(list, nullptr)); // skipped without looking
    ASSERT_TRUE(NextString(list, &text));
    EXPECT_STREQ(text, L"third");
    EXPECT_FALSE(NextString(list, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(NextString(list, &text));

    // Adding after reading to the end makes the new string the next one.
    AddString(list, L"fourth");
    ASSERT_TRUE(NextString(list, &text));
    EXPECT_STREQ(text, L"fourth");

    ResetStringList(list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_FALSE(NextString(list, &text));
    EXPECT_EQ(text, nullptr);
    AddString(list, L"again");
    EXPECT_EQ(Drain(list), std::vector<std::wstring>{L"again"});
}

TEST(StringListTest, EmptyStringsReadBack) {
    StringList list;
    AddString(list, L"");
    AddString(list, L"");
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(Drain(list), (std::vector<std::wstring>{L"", L""}));
}

// ---- ReadTextLines ----

class ReadTextLinesTest : public testing::Test {
  protected:
    std::vector<std::wstring> ReadBytes(const std::string& bytes) {
        const std::wstring path = folder_ / L"text.txt";
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        StringList list;
        EXPECT_TRUE(ReadTextLines(path, list));
        std::vector<std::wstring> lines = Drain(list);
        EXPECT_EQ(list.count, lines.size());
        return lines;
    }

    TempFolder folder_{L"text"};
};

struct LinesCase {
    const char* label;
    std::string bytes;
    std::vector<std::wstring> lines;
};

TEST_F(ReadTextLinesTest, DecodesAndSplitsFiles) {
    const LinesCase cases[] = {
        {"empty file", "", {}},
        {"blanks trimmed at the end only", "  abc \t\r\n\r\ndef", {L"  abc", L"def"}},
        {"only blanks and breaks", " \t\r\n \n\r\t\t  \r", {}},
        {"every kind of break", "\tx\ry\n\n\rz \t\r\n", {L"\tx", L"y", L"z"}},
        {"ANSI code page", "\x80\x9F\xE9\r\n", {L"\x20AC\x0178\x00E9"}},
        {"UTF-16LE with mark",
         "\xFF\xFE"
         "a\0b\0\r\0\n\0 \0c\0\t\0"s,
         {L"ab", L" c"}},
        {"UTF-16BE with mark",
         "\xFE\xFF"
         "\0a\0b\0\r\0\n\0 \0c\0\t"s,
         {L"ab", L" c"}},
        {"UTF-16LE beyond Latin",
         "\xFF\xFE\xAC\x20\x3D\xD8\x00\xDE\n\0x\0"s,
         {L"\x20AC\xD83D\xDE00", L"x"}},
        {"UTF-16 mark, printable high bytes",
         "\xFF\xFE"
         "AAAA",
         {L"\x00FF\x00FE"
          L"AAAA"}},
        {"UTF-16 mark, high bytes only breaks",
         "\xFF\xFE"
         "a\nb\r",
         {L"\x00FF\x00FE"
          L"a",
          L"b"}},
        {"UTF-16 odd last byte",
         "\xFF\xFE"
         "a\0b"s,
         {L"a"}},
        {"FF FE alone", "\xFF\xFE", {L"\x00FF\x00FE"}},
        {"EF BB BF alone", "\xEF\xBB\xBF", {L"\x00EF\x00BB\x00BF"}},
        {"UTF-8 without mark", "caf\xC3\xA9\r\n", {L"caf\x00C3\x00A9"}},
        {"UTF-8 with mark",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\r\n\xE2\x82\xAC",
         {L"caf\x00E9", L"\x20AC"}},
        {"UTF-8 four-byte sequence",
         "\xEF\xBB\xBF"
         "x\xF0\x9F\x98\x80y",
         {L"x\xD83D\xDE00y"}},
        {"UTF-8 six-byte sequence",
         "\xEF\xBB\xBF"
         "one\r\nab\xFC\x84\x80\x80\x80\x80"
         "cd\r\nef",
         {L"one", L"ab"}},
        {"UTF-8 above U+10FFFF skipped",
         "\xEF\xBB\xBF"
         "a\xF4\x90\x80\x80"
         "b",
         {L"ab"}},
        {"UTF-8 mark, invalid content",
         "\xEF\xBB\xBF"
         "a\x80",
         {L"\x00EF\x00BB\x00BF"
          L"a\x20AC"}},
        {"ANSI 0 byte", "one\r\ntwo\0three\r\nfour"s, {L"one", L"two"}},
        {"UTF-8 0 byte",
         "\xEF\xBB\xBF"
         "a\r\nb\0c\r\nd"s,
         {L"a", L"b"}},
        {"UTF-16 0 unit",
         "\xFF\xFE"
         "a\0\r\0b\0\0\0c\0"s,
         {L"a", L"b"}},
        {"0 byte first", "\0abc"s, {}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ReadBytes(c.bytes), c.lines);
    }
}

// Files larger than one 4,096-byte read, with sequences across the read boundaries.
TEST_F(ReadTextLinesTest, ReadsFilesSpanningManyBlocks) {
    std::string ansi;
    std::vector<std::wstring> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "line " + std::to_string(i);
        ansi += line + (i % 3 ? "\r\n" : "\n");
        expected.emplace_back(line.begin(), line.end());
    }
    EXPECT_EQ(ReadBytes(ansi), expected);

    std::string utf8 = "\xEF\xBB\xBF";
    std::string utf16 = "\xFE\xFF";
    const std::wstring line = L"\x00E9\x20AC\xD83D\xDE00 x";
    for (int i = 0; i < 2000; ++i) {
        utf8 += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x\n";
        for (wchar_t unit : line + L"\n") {
            utf16 += static_cast<char>(unit >> 8);
            utf16 += static_cast<char>(unit & 0xFF);
        }
    }
    ASSERT_GT(utf8.size(), 5 * 4096u);
    EXPECT_EQ(ReadBytes(utf8), std::vector<std::wstring>(2000, line));
    EXPECT_EQ(ReadBytes(utf16), std::vector<std::wstring>(2000, line));
}

TEST_F(ReadTextLinesTest, AppendsToTheList) {
    const std::wstring path = folder_ / L"more.txt";
    ASSERT_TRUE(WriteFileBytes(path, "b\nc\n"));
    StringList list;
    AddString(list, L"a");
    ASSERT_TRUE(ReadTextLines(path, list));
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(Drain(list), (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST_F(ReadTextLinesTest, UnopenableFileLeavesListUnchanged) {
    const std::wstring locked = folder_ / L"locked.txt";
    ASSERT_TRUE(WriteFileBytes(locked, "secret\n"));
    UniqueHandleKernel holder(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    for (const std::wstring& path : {folder_ / L"missing.txt", locked, folder_.Path()}) {
        SCOPED_TRACE(testing::PrintToString(path));
        StringList list;
        AddString(list, L"kept");
        EXPECT_FALSE(ReadTextLines(path, list));
        EXPECT_EQ(list.count, 1u);
        EXPECT_EQ(Drain(list), std::vector<std::wstring>{L"kept"});
    }
}

// Others may read the file meanwhile; a file someone is writing cannot be shared for reading.
TEST_F(ReadTextLinesTest, ReadsWhileOthersRead) {
    const std::wstring path = folder_ / L"shared.txt";
    ASSERT_TRUE(WriteFileBytes(path, "shared\n"));
    UniqueHandleKernel reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.Valid());
    StringList list;
    ASSERT_TRUE(ReadTextLines(path, list));
    EXPECT_EQ(Drain(list), std::vector<std::wstring>{L"shared"});
}

// A read that fails part-way ends the text like the end of the file, and what came before is
// used: here the file is a pipe whose writer goes away after 16 KiB.
TEST_F(ReadTextLinesTest, FailedReadEndsTheText) {
    const std::wstring pipeName =
        L"\\\\.\\pipe\\tolvik-text-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandleKernel server(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                               nullptr));
    ASSERT_TRUE(server.Valid());
    std::string bytes;
    for (int i = 0; i < 1024; ++i) {
        char line[17];
        snprintf(line, sizeof line, "line%010d\r\n", i); // 16 bytes
        bytes += line;
    }
    std::thread writer([&server, &bytes] {
        if (ConnectNamedPipe(server.Get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(server.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr);
        }
        server.Reset(); // the reader's next read fails with ERROR_BROKEN_PIPE
    });
    StringList list;
    const bool read = ReadTextLines(pipeName, list);
    if (!read) // let the writer stop waiting for a reader
        UniqueHandleKernel(
            CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    writer.join();
    ASSERT_TRUE(read);
    std::vector<std::wstring> lines = Drain(list);
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), L"line0000000000");
    EXPECT_EQ(lines.back(), L"line0000001023");
}

} // namespace
} // namespace tolvik
