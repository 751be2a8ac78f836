// The lines of the messages section: directives, entries, escapes, quotes, comments and the
// limits that cut long input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "localization/language_file.h"
#include "common/language_test_support.h"

namespace tolvik {
namespace {

using test::AnsiBytes;
using test::NarrowFile;
using test::ParseBytes;
using test::TextOf;
using test::Utf16Bytes;
using test::WideFile;

// The two encodings every table runs in; MakeFile builds either one from the same wide lines.
enum class Form { Ansi, Utf16 };

const char* FormName(Form form) {
    return form == Form::Ansi ? "ANSI" : "UTF-16";
}

// A whole file in either form: the marker line, then the given lines.
std::string MakeFile(std::wstring_view lines, Form form) {
    // The ANSI form turns the wide lines into bytes before NarrowFile gets them; the UTF-16 form
    // passes them to WideFile unchanged.
    return form == Form::Ansi ? NarrowFile(AnsiBytes(lines)) : WideFile(lines);
}

// One table row. name is the full stored name to look up, with its section prefix such as "s:".
struct LineCase {
    std::wstring_view lines; // after the marker line
    const char* name;
    std::optional<std::wstring_view> text; // nothing: no entry of that name
};

// Runs every row in both forms. Each row gets a fresh store, so one row's entries never show up in
// another's lookup.
void CheckCases(const LineCase* begin, const LineCase* end) {
    for (Form form : {Form::Ansi, Form::Utf16}) {
        for (const LineCase* c = begin; c != end; ++c) {
            SCOPED_TRACE(testing::Message()
                         << FormName(form) << " lines "
                         << testing::PrintToString(std::wstring(c->lines)) << " name " << c->name);
            LanguageStore store;
            ASSERT_TRUE(ParseBytes(MakeFile(c->lines, form), store));
            const std::optional<std::wstring> text = TextOf(store, c->name);
            if (c->text) {
                ASSERT_TRUE(text.has_value());
                EXPECT_EQ(*text, *c->text);
            } else {
                // gtest builds the streamed message only on failure, which here means text holds a
                // value, so *text is read only when it is set.
                EXPECT_FALSE(text.has_value()) << testing::PrintToString(*text);
            }
        }
    }
}

TEST(LanguageFormat, EntriesKeysAndSeparators) {
    // Every lookup names its section prefix; "s:" is the strings section. The no-separator rows
    // also look up the joined name IDS_AIDS_B, which shows the key did not run on into the next
    // line.
    const LineCase cases[] = {
        // Before any directive the strings prefix applies.
        {L"IDS_UNINSTTITLE\tUninstall Tolvik", "s:IDS_UNINSTTITLE", L"Uninstall Tolvik"},
        {L":STRINGS\r\nIDS_UNINSTTITLE\tUninstall Tolvik", "s:IDS_UNINSTTITLE",
         L"Uninstall Tolvik"},
        // The first space, tab or comma ends the key; blanks after it are skipped.
        {L"IDS_A,text", "s:IDS_A", L"text"},
        {L"IDS_A, text", "s:IDS_A", L"text"},
        {L"IDS_A,a b", "s:IDS_A", L"a b"},
        {L"IDS_A a,b", "s:IDS_A", L"a,b"},
        {L"IDS_A \t  text", "s:IDS_A", L"text"},
        {L"IDS_A ,text", "s:IDS_A", L",text"},
        // A separator and nothing else: the empty text is stored.
        {L"IDS_A \r\nIDS_B x", "s:IDS_A", L""},
        {L"IDS_A,", "s:IDS_A", L""},
        // No separator: no entry, and the next line stands on its own.
        {L"IDS_A\r\nIDS_B x", "s:IDS_A", std::nullopt},
        {L"IDS_A\r\nIDS_B x", "s:IDS_B", L"x"},
        {L"IDS_A\r\nIDS_B x", "s:IDS_AIDS_B", std::nullopt},
        {L"IDS_A", "s:IDS_A", std::nullopt},
        // Names are exact: case matters, no blanks are ignored.
        {L"ids_a x", "s:ids_a", L"x"},
        {L"ids_a x", "s:IDS_A", std::nullopt},
        {L"IDS_A x", "s:IDS_A ", std::nullopt},
        {L"IDS_A x", "S:IDS_A", std::nullopt},
        // Keys may hold any characters up to the separator.
        {L"K.1-2=x:y value", "s:K.1-2=x:y", L"value"},
        // Lines break at CR, at LF and at CR LF alike.
        {L"IDS_A first\rIDS_B second", "s:IDS_A", L"first"},
        {L"IDS_A first\rIDS_B second", "s:IDS_B", L"second"},
        {L"IDS_A first\nIDS_B second", "s:IDS_B", L"second"},
        {L"IDS_A first\n\n\r\rIDS_B second", "s:IDS_B", L"second"},
        {L"IDS_A last line without a break", "s:IDS_A", L"last line without a break"},
    };
    CheckCases(std::begin(cases), std::end(cases));
}

TEST(LanguageFormat, CommentsAreIgnored) {
    // A line counts as a comment when its first character is not a letter: a semicolon, space,
    // tab, digit, underscore, hash or quote. Each row looks up the name that line would have given
    // and expects nothing.
    const LineCase cases[] = {
        {L"; IDS_A x", "s:IDS_A", std::nullopt},
        {L" IDS_A x", "s:IDS_A", std::nullopt},
        {L"\tIDS_A x", "s:IDS_A", std::nullopt},
        {L"1DS_A x", "s:1DS_A", std::nullopt},
        {L"_IDS_A x", "s:_IDS_A", std::nullopt},
        {L"#IDS_A x", "s:#IDS_A", std::nullopt},
        {L"\"IDS_A\" x", "s:\"IDS_A\"", std::nullopt},
        // A comment between entries changes nothing around it.
        {L"IDS_A a\r\n// IDS_A b\r\nIDS_B c", "s:IDS_A", L"a"},
        {L"IDS_A a\r\n// IDS_A b\r\nIDS_B c", "s:IDS_B", L"c"},
    };
    CheckCases(std::begin(cases), std::end(cases));
}

TEST(LanguageFormat, EscapesQuotesAndTrailingBlanks) {
    // Escapes are decoded before quotes are stripped, so an escaped quote at each end is removed
    // like a plain one, and only doubled quotes leave one behind. A single opening or closing
    // quote goes from its own side; inner quotes stay. Unknown escapes such as \x, and a final
    // lone backslash, are kept as written.
    const LineCase cases[] = {
        {L"IDS_A \"  padded  \"", "s:IDS_A", L"  padded  "},
        {L"IDS_A \\\"word\\\"", "s:IDS_A", L"word"},
        {L"IDS_A \"\"word\"\"", "s:IDS_A", L"\"word\""},
        {L"IDS_A \"", "s:IDS_A", L""},
        {L"IDS_A \"\"", "s:IDS_A", L""},
        {L"IDS_A say \"hi\" now", "s:IDS_A", L"say \"hi\" now"},
        {L"IDS_A \"open", "s:IDS_A", L"open"},
        {L"IDS_A close\"  \t", "s:IDS_A", L"close"},
        {L"IDS_A \"quoted\"  ", "s:IDS_A", L"quoted"},
        {L"IDS_A one\\ntwo", "s:IDS_A", L"one\ntwo"},
        {L"IDS_A a\\xb", "s:IDS_A", L"a\\xb"},
        {L"IDS_A a\\\\nb", "s:IDS_A", L"a\\nb"},
        {L"IDS_A \\r\\t\\\\x", "s:IDS_A", L"\r\t\\x"},
        {L"IDS_A end\\", "s:IDS_A", L"end\\"},
        {L"IDS_A a\\\\\\\"b", "s:IDS_A", L"a\\\"b"},
        {L"IDS_A text  \t ", "s:IDS_A", L"text"},
        // Blanks are removed after decoding: an escaped tab at the end goes too, one at the start
        // stays (only literal blanks are skipped there).
        {L"IDS_A text\\t", "s:IDS_A", L"text"},
        {L"IDS_A \\tlead", "s:IDS_A", L"\tlead"},
        {L"IDS_A \"text\\t\"", "s:IDS_A", L"text\t"},
    };
    CheckCases(std::begin(cases), std::end(cases));
}

TEST(LanguageFormat, Directives) {
    // :DIALOG sets the prefix to "$", its first word and a colon; :MENU uses "@"; :STRINGS goes
    // back to "s:". Each entry takes the prefix in force when it is read, so one key can be stored
    // under two sections. A directive line with an unknown or misspelled keyword leaves the prefix
    // as it was.
    const LineCase cases[] = {
        {L":DIALOG SETUPDLG\r\nCAPTION  Setup title", "$SETUPDLG:CAPTION", L"Setup title"},
        {L":DIALOG SETUPDLG\r\nIDC_ASSOCZOV Tolvik archives", "$SETUPDLG:IDC_ASSOCZOV",
         L"Tolvik archives"},
        {L":DIALOG SETUPDLG\r\nIDC_ASSOCZOV x", "s:IDC_ASSOCZOV", std::nullopt},
        {L":DIALOG \t DONEDLG extra words\r\nIDOK Close", "$DONEDLG:IDOK", L"Close"},
        {L":DIALOG SETUPDLG\r\n:STRINGS\r\nIDS_A x", "s:IDS_A", L"x"},
        {L"IDS_A x\r\n:DIALOG A\r\nIDS_A y", "s:IDS_A", L"x"},
        {L"IDS_A x\r\n:DIALOG A\r\nIDS_A y", "$A:IDS_A", L"y"},
        {L":DIALOG A\r\n:DIALOG B\r\nK v", "$B:K", L"v"},
        {L":MENU MAIN\r\nIDM_OPEN Open", "@MAIN:IDM_OPEN", L"Open"},
        // A keyword without an argument gives an empty name.
        {L":DIALOG\r\nK v", "$:K", L"v"},
        {L":DIALOG   \r\nK v", "$:K", L"v"},
        // Keywords are case-sensitive, directly after the colon, and end at a blank.
        {L":DIALOG SETUPDLG\r\n:strings\r\nIDS_A x", "$SETUPDLG:IDS_A", L"x"},
        {L":DIALOG SETUPDLG\r\n:strings\r\nIDS_A x", "s:IDS_A", std::nullopt},
        {L":dialog SETUPDLG\r\nIDS_A x", "s:IDS_A", L"x"},
        {L":DIALOGX SETUPDLG\r\nIDS_A x", "s:IDS_A", L"x"},
        {L": DIALOG SETUPDLG\r\nIDS_A x", "s:IDS_A", L"x"},
        {L":DIALOG\x01SETUPDLG\r\nK v", "$:K", L"v"},
        {L":DIALOG D\r\n:STRINGSX\r\nK v", "$D:K", L"v"},
        {L":STRINGS with words after it\r\nIDS_A x", "s:IDS_A", L"x"},
        // DIRECTION leaves the prefix alone.
        {L":DIALOG D\r\n:DIRECTION RTL\r\nK v", "$D:K", L"v"},
    };
    CheckCases(std::begin(cases), std::end(cases));
}

// Direction() stays empty until a :DIRECTION line is read. It becomes true only when the first
// word is exactly RTL; any other word, or none, gives false, and the last such line wins.
// Lowercase or joined keywords are not directives at all.
TEST(LanguageFormat, DirectionDirectiveRecordsTheLastWord) {
    struct Case {
        std::wstring_view lines;
        std::optional<bool> rightToLeft;
    };
    const Case cases[] = {
        {L"IDS_A x", std::nullopt},
        {L":DIRECTION RTL", true},
        {L":DIRECTION\tRTL trailing", true},
        {L":DIRECTION LTR", false},
        {L":DIRECTION rtl", false},
        {L":DIRECTION RTLX", false},
        {L":DIRECTION", false},
        {L":DIRECTION RTL\r\n:DIRECTION LTR", false},
        {L":DIRECTION LTR\r\n:DIRECTION RTL", true},
        {L":direction RTL", std::nullopt},
        {L":DIRECTIONRTL", std::nullopt},
    };
    for (Form form : {Form::Ansi, Form::Utf16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << FormName(form) << " " << testing::PrintToString(std::wstring(c.lines)));
            LanguageStore store;
            ASSERT_TRUE(ParseBytes(MakeFile(c.lines, form), store));
            EXPECT_EQ(store.Direction(), c.rightToLeft);
        }
    }
}

// Parsing appends and never merges, so three IDS_A lines and one IDS_B line make four entries in
// file order. Lookup may return any of the three IDS_A texts, so the test accepts each one.
TEST(LanguageFormat, RepeatedNamesAreAllStoredInFileOrder) {
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_A one\r\nIDS_B x\r\nIDS_A two\r\nIDS_A \r\n"), store));
    const auto& entries = store.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "s:IDS_A");
    EXPECT_EQ(entries[0].text, L"one");
    EXPECT_EQ(entries[2].text, L"two");
    EXPECT_EQ(entries[3].text, L"");
    const std::optional<std::wstring> text = TextOf(store, "s:IDS_A");
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*text == L"one" || *text == L"two" || text->empty());
}

TEST(LanguageFormat, SameEntriesFromAnsiAndUtf16) {
    // Characters of the ANSI code page only (the test machine uses 1252).
    const std::wstring lines = L"; Deutsch\r\n"
                               L"IDS_UNINSTTITLE Tolvik entfernen\r\n"
                               L"IDS_SETTINGSWARN \"  Einstellungen l\u00f6schen?  \"\r\n"
                               L"IDS_HOMEURL,https://example.invalid/\u00e9t\u00e9\r\n"
                               L":DIALOG SETUPDLG\r\n"
                               L"CAPTION\tEinrichtung \u20ac\r\n"
                               L"SIZE 120*110\r\n"
                               L"IDC_ASSOCZOV Zeile\\nzwei\r\n"
                               L":DIRECTION LTR\r\n"
                               L":STRINGS\r\n"
                               L"IDS_BETA Beta\r\n";
    // The same lines are parsed three ways: ANSI bytes, WideFile, and Utf16Bytes with its flag
    // false and the marker line written out by hand. All three must give the same entries, in the
    // same order, with the same direction.
    LanguageStore ansi, mark, noMark;
    ASSERT_TRUE(ParseBytes(NarrowFile(AnsiBytes(lines)), ansi));
    ASSERT_TRUE(ParseBytes(WideFile(lines), mark));
    ASSERT_TRUE(ParseBytes(Utf16Bytes(L"***messages***\r\n" + lines, false), noMark));
    // Seven entries: three strings, then CAPTION, SIZE and IDC_ASSOCZOV under SETUPDLG, then
    // IDS_BETA. The comment line and the directives add none.
    ASSERT_EQ(ansi.Entries().size(), 7u);
    for (const LanguageStore* other : {&mark, &noMark}) {
        ASSERT_EQ(other->Entries().size(), ansi.Entries().size());
        for (std::size_t i = 0; i < ansi.Entries().size(); ++i) {
            EXPECT_EQ(other->Entries()[i].name, ansi.Entries()[i].name);
            EXPECT_EQ(other->Entries()[i].text, ansi.Entries()[i].text);
        }
        EXPECT_EQ(other->Direction(), ansi.Direction());
    }
    EXPECT_EQ(TextOf(ansi, "s:IDS_SETTINGSWARN"), L"  Einstellungen l\u00f6schen?  ");
    EXPECT_EQ(TextOf(ansi, "$SETUPDLG:CAPTION"), L"Einrichtung \u20ac");
    EXPECT_EQ(TextOf(ansi, "$SETUPDLG:IDC_ASSOCZOV"), L"Zeile\nzwei");
    EXPECT_EQ(TextOf(ansi, "s:IDS_BETA"), L"Beta");
}

TEST(LanguageFormat, NonAsciiKeysAndBytesUseTheAnsiCodePage) {
    // The bytes and characters this test expects hold only under that code page, so it does not
    // run elsewhere.
    if (GetACP() != 1252)
        GTEST_SKIP() << "expects the ANSI code page 1252";
    LanguageStore store;
    // A key is stored in its ANSI form; a line that starts with a non-ASCII letter is a comment.
    ASSERT_TRUE(ParseBytes(WideFile(L"K\u00e9y x\r\n\u00c9IDS y"), store));
    EXPECT_EQ(TextOf(store, "s:K\xe9y"), L"x");
    // The second line starts with a non-ASCII letter, so it is a comment and only one entry
    // results.
    EXPECT_EQ(store.Entries().size(), 1u);

    // UTF-8 text is read as ANSI bytes, high bytes as the code page's characters.
    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_A caf\xc3\xa9\r\nIDS_B \x80\xe9\r\n"), store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"caf\u00c3\u00a9");
    EXPECT_EQ(TextOf(store, "s:IDS_B"), L"\u20ac\u00e9");
}

TEST(LanguageFormat, ZeroEndsTheText) {
    using namespace std::string_literals;
    LanguageStore store;
    // The s suffix keeps the zero byte inside the literal; without it the string would end at the
    // zero before it ever reached the parser.
    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_A one\r\nIDS_B t\0wo\r\nIDS_C three"s), store));
    // A zero ends the whole text, not only the line: IDS_B keeps just "t", and IDS_C after it is
    // never read.
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"one");
    EXPECT_EQ(TextOf(store, "s:IDS_B"), L"t");
    EXPECT_FALSE(TextOf(store, "s:IDS_C").has_value());

    ASSERT_TRUE(ParseBytes(WideFile(L"IDS_A one\r\nIDS_B t\0wo\r\nIDS_C three"s), store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"one");
    EXPECT_EQ(TextOf(store, "s:IDS_B"), L"t");
    EXPECT_FALSE(TextOf(store, "s:IDS_C").has_value());
}

TEST(LanguageFormat, OddLastByteOfUtf16IsDropped) {
    LanguageStore store;
    // The extra byte "c" makes the UTF-16 data odd in length; only whole units are read, so the
    // value stops at "ab".
    ASSERT_TRUE(ParseBytes(WideFile(L"IDS_A ab") + "c", store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"ab");
}

// --- Limits: long input is cut at the documented lengths, never overruns. ---

TEST(LanguageLimits, NameIsCutTo49Bytes) {
    // "s:" plus the 60-letter key is 62 bytes, cut to MaxEntryNameLength (49 by the test's name).
    // The stored name keeps 47 letters, and the full name finds nothing.
    const std::string key(60, 'K');
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(NarrowFile(key + " text\r\n:DIALOG " + std::string(300, 'D') +
                                      "\r\nX y\r\n:MENU " + std::string(120, 'M') + "\r\nX z"),
                           store));
    // Three entries: the long key, then X under the dialog and X under the menu. Both section
    // prefixes already fill the name limit, so the key X itself is lost from those two names.
    ASSERT_EQ(store.Entries().size(), 3u);
    const std::string cutName = ("s:" + key).substr(0, MaxEntryNameLength);
    EXPECT_EQ(store.Entries()[0].name, cutName);
    EXPECT_EQ(TextOf(store, cutName.c_str()), L"text");
    EXPECT_FALSE(TextOf(store, ("s:" + key).c_str()).has_value());
    // A prefix longer than a name leaves only (the start of) the prefix.
    EXPECT_EQ(store.Entries()[1].name, "$" + std::string(MaxEntryNameLength - 1, 'D'));
    EXPECT_EQ(store.Entries()[2].name, "@" + std::string(MaxEntryNameLength - 1, 'M'));
}

TEST(LanguageLimits, KeySeparatorMustLieWithinTheFirst99Characters) {
    struct Case {
        std::size_t keyLength;
        bool stored;
    };
    // A key of 98 puts the comma 99th and is stored; from 99 on the comma is 100th or later, so no
    // entry is made. IDS_NEXT on the next line is read either way.
    const Case cases[] = {{1, true},   {47, true},   {97, true},  {98, true},
                          {99, false}, {100, false}, {500, false}};
    for (Form form : {Form::Ansi, Form::Utf16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << FormName(form) << " key length " << c.keyLength);
            const std::wstring line = std::wstring(c.keyLength, L'k') + L",value\r\nIDS_NEXT n";
            LanguageStore store;
            ASSERT_TRUE(ParseBytes(MakeFile(line, form), store));
            // The lookup name is cut to 49 bytes just like stored names, so from key length 48 on
            // it is "s:" plus 47 letters.
            const std::string name = ("s:" + std::string(c.keyLength, 'k')).substr(0, 49);
            const std::optional<std::wstring> text = TextOf(store, name.c_str());
            EXPECT_EQ(text.has_value(), c.stored);
            if (c.stored) {
                EXPECT_EQ(*text, L"value");
            }
            EXPECT_EQ(TextOf(store, "s:IDS_NEXT"), L"n");
        }
    }
}

TEST(LanguageLimits, ValueIsCutTo65536UnitsAfterEscapes) {
    struct Case {
        std::wstring value;    // as written in the file
        std::wstring expected; // as stored
    };
    std::wstring escapedBreaks40k, escapedBreaks70k;
    for (int i = 0; i < 40000; ++i)
        escapedBreaks40k += L"\\n";
    for (int i = 0; i < 70000; ++i)
        escapedBreaks70k += L"\\n";
    // The limit counts decoded units: 40000 escaped breaks, 80000 units as written, all fit, while
    // 70000 are cut to MaxValueLength. For example, 65530 a, 20 spaces and b make 65551 units; the
    // cut keeps the a's and 6 spaces, and trimming then leaves 65530 a. The quoted row keeps the
    // opening quote and 65535 q, then drops the quote.
    const Case cases[] = {
        {std::wstring(70000, L'a'), std::wstring(MaxValueLength, L'a')},
        {std::wstring(MaxValueLength, L'a'), std::wstring(MaxValueLength, L'a')},
        {escapedBreaks40k, std::wstring(40000, L'\n')},
        {escapedBreaks70k, std::wstring(MaxValueLength, L'\n')},
        // The cut comes first, then the blanks at the new end are removed.
        {std::wstring(65530, L'a') + std::wstring(20, L' ') + L"b", std::wstring(65530, L'a')},
        // A closing quote beyond the cut is gone, so the opening one alone is removed.
        {L"\"" + std::wstring(70000, L'q') + L"\"", std::wstring(MaxValueLength - 1, L'q')},
    };
    for (Form form : {Form::Ansi, Form::Utf16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << FormName(form) << " value of " << c.value.size());
            LanguageStore store;
            // IDS_B on the next line checks that a cut value neither swallows nor shifts the line
            // after it.
            ASSERT_TRUE(ParseBytes(MakeFile(L"IDS_A " + c.value + L"\r\nIDS_B b", form), store));
            const std::optional<std::wstring> text = TextOf(store, "s:IDS_A");
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(text->size(), c.expected.size());
            EXPECT_TRUE(*text == c.expected);
            EXPECT_EQ(TextOf(store, "s:IDS_B"), L"b");
        }
    }
}

TEST(LanguageLimits, TextIsCutAfter1048576Units) {
    // Comment lines up to just before the limit, then an entry that crosses it.
    const std::wstring markerLine = L"***messages***\r\n";
    std::wstring text = markerLine;
    // Each comment line is 1001 units: the semicolon, 998 letters and CR LF.
    const std::wstring comment = L";" + std::wstring(998, L'c') + L"\r\n";
    while (text.size() + comment.size() < MaxMessagesUnits - 2000)
        text += comment;
    const std::wstring key = L"IDS_LAST ";
    const std::size_t keptValue = 250;
    // One more comment line brings the value's start to keptValue units before the limit.
    const std::size_t lastComment = MaxMessagesUnits - keptValue - key.size() - text.size();
    // lastComment is the whole line's length, the semicolon and CR LF included, hence the 3 taken
    // off the letters.
    text += L";" + std::wstring(lastComment - 3, L'c') + L"\r\n";
    ASSERT_EQ(text.size() + key.size(), MaxMessagesUnits - keptValue);
    text += key + std::wstring(500, L'v') + L"\r\nIDS_AFTER x\r\n";

    for (Form form : {Form::Ansi, Form::Utf16}) {
        SCOPED_TRACE(FormName(form));
        LanguageStore store;
        const std::string bytes = form == Form::Ansi ? AnsiBytes(text) : Utf16Bytes(text, true);
        ASSERT_TRUE(ParseBytes(bytes, store));
        // The value starts 250 units before the limit, so only 250 of its 500 letters survive, and
        // IDS_AFTER lies past the limit.
        EXPECT_EQ(TextOf(store, "s:IDS_LAST"), std::wstring(keptValue, L'v'));
        EXPECT_FALSE(TextOf(store, "s:IDS_AFTER").has_value());
        EXPECT_EQ(store.Entries().size(), 1u);
    }
}

TEST(LanguageLimits, LongDirectiveArgumentsAreCut) {
    LanguageStore store;
    // RTL followed by 200 x is not the word RTL, so direction comes out false.
    ASSERT_TRUE(ParseBytes(NarrowFile(":DIRECTION RTL" + std::string(200, 'x') + "\r\n:DIALOG " +
                                      std::string(5000, 'n') + " tail\r\nK v"),
                           store));
    EXPECT_EQ(store.Direction(), false);
    ASSERT_EQ(store.Entries().size(), 1u);
    // The 5000-letter dialog name is cut to 48 letters after "$", so the key K no longer fits into
    // the name.
    EXPECT_EQ(store.Entries()[0].name, "$" + std::string(MaxEntryNameLength - 1, 'n'));
}

} // namespace
} // namespace tolvik
