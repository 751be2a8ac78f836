/*
 * Checks TryFormatText and FormatText against printf-style results, one table row per pattern with
 * its values and the exact expected text. The first test needs success and matching output,
 * including widths and precisions longer than a first buffer and LF widened to CR LF. The second
 * needs failure, with the unmatched conversion left as written. The third checks that output past
 * the largest buffer is cut to 262143 units, not dropped.
 */
#include "localization/format_text.h"

#include <gtest/gtest.h>

using namespace tolvik;

namespace {

TEST(FormatText, GivesPrintfResultsForTheProgramsPatterns) {
    struct Case {
        std::wstring_view pattern;
        std::initializer_list<FormatArg> args;
        std::wstring_view expected;
    };
    const std::wstring_view path = L"C:\\Program Files\\Tolvik\\Uninstall.exe";
    // Numbers wider than a first formatting buffer.
    const std::wstring wide300 = std::wstring(299, L' ') + L"5";
    // [%-300d] of -7: the sign and the digit take 2 of the 300 units, so 298 spaces come before
    // the bracket.
    const std::wstring leftWide300 = L"[-7" + std::wstring(298, L' ') + L"]";
    // %.70d of 42 pads with zeros to 70 digits: 68 zeros plus the two digits.
    const std::wstring precise70 = std::wstring(68, L'0') + L"42";
    // %070x of 255: the hex digits ff follow 68 zeros to fill the width of 70.
    const std::wstring zeroPadded70 = std::wstring(68, L'0') + L"ff";
    // %.99d of -12: the precision counts digits only, so 97 zeros plus 12 make 99 digits, and the
    // minus sign brings the total to 100 units.
    const std::wstring signed100 = L"-" + std::wstring(97, L'0') + L"12";
    // %u prints 4294967295 unsigned; a lone LF becomes CR LF while an existing CR LF stays as it
    // is; the empty pattern succeeds with empty output.
    const Case cases[] = {
        {L"%300d", {std::int64_t{5}}, wide300},
        {L"[%-300d]", {std::int64_t{-7}}, leftWide300},
        {L"%.70d", {std::int64_t{42}}, precise70},
        {L"%070x", {std::int64_t{255}}, zeroPadded70},
        {L"%.99d", {std::int64_t{-12}}, signed100},
        {L"%d.%02d", {std::int64_t{7}, std::int64_t{10}}, L"7.10"},
        {L"%d.%02d", {std::int64_t{7}, std::int64_t{2}}, L"7.02"},
        {L"%%s", {}, L"%s"},
        {L"100%%", {}, L"100%"},
        {L"%s", {path}, path},
        {L"Delete %s?", {std::wstring_view(L"\x0416\x00E9")}, L"Delete \x0416\x00E9?"},
        {L"[%-6s][%6s]", {std::wstring_view(L"ab"), std::wstring_view(L"cd")}, L"[ab    ][    cd]"},
        {L"%u %x %X",
         {std::int64_t{4294967295}, std::int64_t{255}, std::int64_t{255}},
         L"4294967295 ff FF"},
        {L"%d", {std::int64_t{-5}}, L"-5"},
        {L"one\ntwo\nthree", {}, L"one\r\ntwo\r\nthree"},
        {L"one\r\ntwo", {}, L"one\r\ntwo"},
        {L"\n", {}, L"\r\n"},
        {L"", {}, L""},
    };
    // Both checks run for every row, and each streams the pattern so a failure names its row.
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_TRUE(TryFormatText(c.pattern, c.args, out)) << std::wstring(c.pattern).c_str();
        EXPECT_EQ(out, c.expected) << std::wstring(c.pattern).c_str();
    }
}

TEST(FormatText, MismatchedPatternsNeverReadMissingValues) {
    // Translated patterns may not match the values the program gives: such a conversion is
    // kept as written and the result says so.
    struct Case {
        std::wstring_view pattern;
        std::initializer_list<FormatArg> args;
        std::wstring_view expected;
    };
    // Every row must fail: a value of the wrong kind, too few values, %n and %p, a trailing % or
    // %-, or a width too large to read. Conversions before the failing one are still filled in, as
    // "one and %s" shows.
    const Case cases[] = {
        {L"%d", {std::wstring_view(L"text")}, L"%d"},
        {L"%s", {std::int64_t{3}}, L"%s"},
        {L"%s and %s", {std::wstring_view(L"one")}, L"one and %s"},
        {L"%n%p", {std::wstring_view(L"x")}, L"%n%p"},
        {L"50%", {}, L"50%"},
        {L"%-", {}, L"%-"},
        {L"%99999999999999s", {}, L"%99999999999999s"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_FALSE(TryFormatText(c.pattern, c.args, out)) << std::wstring(c.pattern).c_str();
        EXPECT_EQ(out, c.expected) << std::wstring(c.pattern).c_str();
    }
}

TEST(FormatText, LongOutputIsReturnedWhole) {
    std::wstring text(300, L'x');
    EXPECT_EQ(FormatText(L"%s", {std::wstring_view(text)}), text);
    std::wstring huge(300000, L'y');
    // 300000 units of input come back as their first 262143 units only.
    EXPECT_EQ(FormatText(L"%s", {std::wstring_view(huge)}).size(), 262143u)
        << "output beyond the largest buffer is cut";

    // Numbers wider than the largest buffer are cut the same way, and a width too large for the
    // formatter's own counters is no different.
    const std::wstring spaces(262143, L' ');
    // Each width must succeed and give exactly 262143 spaces, never a narrower field and never a
    // failure.
    for (std::wstring_view pattern : {L"%300000d", L"%99999999999999d", L"%4294967301d"}) {
        std::wstring out;
        EXPECT_TRUE(TryFormatText(pattern, {std::int64_t{5}}, out))
            << std::wstring(pattern).c_str();
        EXPECT_TRUE(out == spaces) << std::wstring(pattern).c_str() << " gave " << out.size();
    }
    std::wstring zeros;
    // A precision past the cut is cut the same way, so only zeros remain and the digit 5 falls
    // beyond the end.
    EXPECT_TRUE(TryFormatText(L"%.300000d", {std::int64_t{5}}, zeros));
    EXPECT_TRUE(zeros == std::wstring(262143, L'0')) << zeros.size();
}

} // namespace
