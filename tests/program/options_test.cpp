#include "program/options.h"
#include "model/setup_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvik;

namespace {

std::vector<std::wstring> Tokens(std::wstring_view text) {
    std::vector<std::wstring> tokens;
    std::size_t position = 0;
    std::wstring token;
    while (NextToken(text, position, token))
        tokens.push_back(token);
    return tokens;
}

TEST(NextToken, SplitsOnBlanksAndHonoursQuotes) {
    struct Case {
        std::wstring_view text;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {L"", {}},
        {L" \t  ", {}},
        {L"a b\tc", {L"a", L"b", L"c"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"\"\"\"\"", {L"\"\""}},
        {L"x\"\"y", {L"x\"y"}},
        {L"\"\"", {L"\""}},
        {L"\"C:\\Program Files\\Tolvik\\Uninstall.exe\" -setup",
         {L"C:\\Program Files\\Tolvik\\Uninstall.exe", L"-setup"}},
        {L"\"unterminated quote -s", {L"unterminated quote -s"}},
        {L"a\r\nb", {L"a\r\nb"}}, // only space and tab separate
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.expected) << std::wstring(c.text).c_str();
}

TEST(NextToken, LeavesPositionOnTheSeparator) {
    std::size_t position = 0;
    std::wstring token;
    ASSERT_TRUE(NextToken(L"  ab cd", position, token));
    EXPECT_EQ(token, L"ab");
    EXPECT_EQ(position, 4u);
    ASSERT_TRUE(NextToken(L"  ab cd", position, token));
    EXPECT_EQ(token, L"cd");
    EXPECT_FALSE(NextToken(L"  ab cd", position, token));
    EXPECT_TRUE(token.empty());
}

struct ParseCase {
    const wchar_t* installer;
    const wchar_t* commandLine;
    bool setup;
    bool uninstall;
    int silentLevel;
    bool extAll;
    bool msi;
    const wchar_t* initFlags;
};

class ParseOptionsTest : public testing::Test {
  protected:
    void SetUp() override { Options() = {}; }
    void TearDown() override { Options() = {}; }
};

TEST_F(ParseOptionsTest, ChoosesModeAndOptionValues) {
    const ParseCase cases[] = {
        // installer text, command line: setup, uninstall, silent, extall, msi, init
        {L"", L"prog", false, true, 0, false, false, L""},
        {L"", L"prog -s", false, true, 1, false, false, L""},
        {L"", L"prog /S", false, true, 1, false, false, L""},
        {L"", L"prog -s5", false, true, 1, false, false, L""},
        {L"", L"prog -s5i", false, true, 2, false, false, L""},
        {L"", L"prog -S5I", false, true, 2, false, false, L""},
        {L"", L"prog -sx", false, false, 0, false, false, L""},
        {L"", L"prog -msi", false, false, 0, false, true, L""},
        {L"", L"prog -setup", true, false, 0, false, false, L""},
        {L"", L"prog /SETUP", true, false, 0, false, false, L""},
        {L"", L"prog -Setupx", true, false, 0, false, false, L""},
        {L"", L"prog -se", false, false, 0, false, false, L""},
        {L"", L"prog -setup -msi", true, false, 0, false, true, L""},
        {L"", L"\"C:\\Program Files\\Tolvik\\Uninstall.exe\" -setup", true, false, 0, false, false,
         L""},
        {L"", L"\"C:\\Program Files\\-setup\\Uninstall.exe\"", false, true, 0, false, false, L""},
        {L"-setup", L"prog", false, true, 0, false, false, L""},
        {L"-s", L"prog -setup", true, false, 1, false, false, L""},
        {L"-s5i", L"prog -s", false, true, 1, false, false, L""},
        {L"-extall", L"prog -setup", true, false, 0, true, false, L""},
        {L"-msi -initA1 -wait", L"prog", false, true, 0, false, false, L""},
        {L"", L"prog -extall", false, false, 0, true, false, L""},
        {L"", L"prog -initA1101 -initD1", false, false, 0, false, false, L"D1"},
        {L"", L"prog -INITa1", false, false, 0, false, false, L"a1"},
        {L"", L"prog -noexplorer", false, false, 0, false, false, L""},
        {L"", L"prog -noex", false, false, 0, false, false, L""},
        {L"", L"prog stray words", false, true, 0, false, false, L""},
        {L"", L"prog -", false, false, 0, false, false, L""},
        {L"", L"prog -unknown", false, false, 0, false, false, L""},
    };
    for (const ParseCase& c : cases) {
        Options() = {};
        bool setup = false;
        bool uninstall = false;
        ParseOptions(c.installer, true, setup, uninstall);
        EXPECT_FALSE(uninstall) << "the installer's text never selects a mode";
        ParseOptions(c.commandLine, false, setup, uninstall);
        SCOPED_TRACE(testing::Message()
                     << "installer [" << std::wstring(c.installer).c_str() << "] command line ["
                     << std::wstring(c.commandLine).c_str() << "]");
        EXPECT_EQ(setup, c.setup);
        EXPECT_EQ(uninstall, c.uninstall);
        EXPECT_EQ(Options().SilentLevel, c.silentLevel);
        EXPECT_EQ(Options().ExtAllOption, c.extAll);
        EXPECT_EQ(Options().MsiOption, c.msi);
        EXPECT_EQ(Options().InitFlags, c.initFlags);
    }
}

// Setup mode is read off the command line without acting on any option (no pause, no warning):
// only then does the installer's text in the environment count.
TEST(SelectsSetup, OnlyAnOptionSetupOnTheCommandLine) {
    const struct {
        std::wstring_view text;
        bool setup;
    } cases[] = {
        {L"\"C:\\Tolvik\\Uninstall.exe\" -setup", true},
        {L"x /SETUP -s", true},
        {L"x -setupx", true},
        {L"x -s -initA1", false},
        {L"x", false},
        {L"x setup", false}, // not an option
        {L"\"C:\\-setup\\Uninstall.exe\"", false},
        {L"x -s5i -msi", false},
        {L"x \"-set\"up", true}, // quotes may open and close anywhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectsSetup(c.text), c.setup) << testing::PrintToString(std::wstring(c.text));
}

TEST_F(ParseOptionsTest, InitFlagsAreCutTo39Characters) {
    bool setup = false;
    bool uninstall = false;
    std::wstring flags(60, L'1');
    ParseOptions(L"prog -init" + flags, false, setup, uninstall);
    EXPECT_EQ(Options().InitFlags, flags.substr(0, InitFlagsMaxLength));
}

TEST_F(ParseOptionsTest, SetupFlagIsNeverCleared) {
    bool setup = true;
    bool uninstall = true;
    ParseOptions(L"prog", false, setup, uninstall);
    EXPECT_TRUE(setup);
    EXPECT_TRUE(uninstall);
}

struct InitCase {
    const wchar_t* flags;
    SetupOptions expected;
};

SetupOptions With(std::initializer_list<int> associated) {
    SetupOptions o;
    for (int i : associated)
        o.Associate[static_cast<std::size_t>(i)] = true;
    return o;
}

TEST_F(ParseOptionsTest, InitFlagsChangeOnlyTheFieldsTheyName) {
    SetupOptions desktopOnStartOff = With({});
    desktopOnStartOff.Desktop = true;
    desktopOnStartOff.Programs = true;

    SetupOptions example = With({0, 2, 3});
    example.Desktop = true;

    SetupOptions cascadedIcons = With({});
    cascadedIcons.CascadedMenu = true;
    cascadedIcons.MenuIcons = true;
    cascadedIcons.StartMenu = true;

    SetupOptions twentyOnes =
        With({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    twentyOnes.Desktop = true;

    SetupOptions desktopOnly = With({});
    desktopOnly.Desktop = true;

    const InitCase cases[] = {
        {L"", With({})},
        {L"A1101", With({0, 1, 3})},
        {L"D1M0P1", desktopOnStartOff},
        {L"A", With({})},
        {L"A1011D1S0", example},
        {L"c1i1m1", cascadedIcons},
        {L"D1S", desktopOnly},  // a letter alone at the end is ignored
        {L"X1D1", desktopOnly}, // an unknown letter skips itself and one character
        {L"AD1", desktopOnly},  // "A" without digits ends at the next letter
        {L"D2", With({})},      // anything but "1" means false
        {L"A111111111111111111111XD1", twentyOnes}, // the 21st digit starts a new item
    };
    for (const InitCase& c : cases) {
        Options() = {};
        Options().InitFlags = c.flags;
        SetupOptions options;
        ApplyInitFlags(options);
        EXPECT_EQ(options, c.expected) << std::wstring(c.flags).c_str();
    }
}

TEST_F(ParseOptionsTest, InitFlagsKeepLoadedValuesTheyDoNotMention) {
    SetupOptions loaded = With({1, 5});
    loaded.ShellExt = true;
    loaded.Desktop = true;
    Options().InitFlags = L"A1D0";
    ApplyInitFlags(loaded);
    SetupOptions expected = With({0, 1, 5}); // only the first digit was given
    expected.ShellExt = true;
    EXPECT_EQ(loaded, expected);
}

} // namespace
