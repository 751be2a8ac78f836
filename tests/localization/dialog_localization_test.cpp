// Dialog texts, title and enlargement from the language file, on real dialogs measured on the
// screen before and after.
#include "common/dialog_test_support.h"
#include "localization/dialog_localization.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::test;

// The language file's lines for the setup dialog: its SIZE entry and nothing else.
std::wstring SizeLines(std::wstring_view size) {
    return L":DIALOG SETUPDLG\r\nSIZE " + std::wstring(size) + L"\r\n";
}

// A dialog and its children as measured before scaling.
struct Layout {
    RECT window{};
    int clientWidth = 0;
    int clientHeight = 0;
    struct Child {
        HWND window;
        RECT screen; // GetWindowRect
        RECT client; // in the dialog's (logical) client coordinates
    };
    std::vector<Child> children; // in the walk order of GetWindow
};

Layout Measure(HWND dialog) {
    Layout layout;
    layout.window = WindowRect(dialog);
    const RECT client = ClientRect(dialog);
    layout.clientWidth = client.right;
    layout.clientHeight = client.bottom;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        layout.children.push_back({child, WindowRect(child), ChildRect(child)});
    return layout;
}

// Where the layout rule puts a child of a dialog that is not mirrored: the offsets of its window
// rectangle from the dialog's, less the frame the rule assumes (half the frame width on the left;
// the frame height less one dialog frame on top), scaled; its size counted inclusively, scaled.
RECT ExpectedChild(const Layout& before, const Layout::Child& child, int pw, int ph) {
    const int fw = Width(before.window) + 1 - before.clientWidth;
    const int fh = Height(before.window) + 1 - before.clientHeight;
    const int left = fw / 2;
    const int top = fh - GetSystemMetrics(SM_CYDLGFRAME);
    const int x = (child.screen.left - before.window.left - left) * pw / 100;
    const int y = (child.screen.top - before.window.top - top) * ph / 100;
    const int w = (Width(child.screen) + 1) * pw / 100;
    const int h = (Height(child.screen) + 1) * ph / 100;
    return {x, y, x + w, y + h};
}

// Whatever the rule's pixel details, a child keeps its place and size in proportion (within the
// rounding and the one-pixel inclusive counting of the rule).
void ExpectProportional(const RECT& before, const RECT& after, int pw, int ph) {
    constexpr int slack = 2;
    EXPECT_NEAR(after.left, before.left * pw / 100, slack);
    EXPECT_NEAR(after.top, before.top * ph / 100, slack);
    EXPECT_NEAR(Width(after), Width(before) * pw / 100, slack);
    EXPECT_NEAR(Height(after), Height(before) * ph / 100, slack);
}

class DialogLocalization : public testing::Test {
  protected:
    DialogScript script_; // no name: the tests call LocalizeDialog themselves
};

TEST_F(DialogLocalization, ControlTextsAndTitleComeFromTheLanguageFile) {
    LanguageFileScope language(L":DIALOG SETUPDLG\r\n"
                               L"CAPTION  Einrichtung\r\n"
                               L"IDC_ASSOCWITH Verknüpfen mit\r\n"
                               L"IDC_ASSOCZOV ZOV-Archive\r\n"
                               L"IDC_ASSOCZIP \"  ZIP  \"\r\n"
                               L"IDC_SETCONTEXTMENU \r\n"
                               L"IDHELP Hilfe\r\n"
                               L"IDC_TEST_MASKS Not a name of the table\r\n"
                               L":DIALOG DONEDLG\r\n"
                               L"IDOK Fertig\r\n");
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const RECT before = WindowRect(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    EXPECT_EQ(WindowText(dialog.Get()), L"Einrichtung");
    EXPECT_EQ(WindowText(dialog.Item(IDC_ASSOCWITH)), L"Verknüpfen mit");
    EXPECT_EQ(WindowText(dialog.Item(5101)), L"ZOV-Archive");
    EXPECT_EQ(WindowText(dialog.Item(5102)), L"  ZIP  ");
    EXPECT_EQ(WindowText(dialog.Item(5128)), L"") << "an empty text is a text too";
    EXPECT_EQ(WindowText(dialog.Item(IDHELP)), L"Hilfe");
    EXPECT_EQ(WindowText(dialog.Item(IDOK)), L"OK") << "another dialog's entry";
    EXPECT_EQ(WindowText(dialog.Item(IDC_TEST_MASKS)), L"") << "a key the name table lacks";
    const RECT after = WindowRect(dialog.Get());
    EXPECT_TRUE(EqualRect(&before, &after)) << "no SIZE entry: the size stays";
}

TEST_F(DialogLocalization, WithoutLanguageEntriesTheTemplateStays) {
    LanguageFileScope language(L":DIALOG DONEDLG\r\nCAPTION Fertig\r\nSIZE 150*150\r\n");
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const Layout before = Measure(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");
    LocalizeDialog(dialog.Get(), nullptr);

    EXPECT_EQ(WindowText(dialog.Get()), L"Test setup");
    EXPECT_EQ(WindowText(dialog.Item(5101)), L"ZOV");
    const Layout after = Measure(dialog.Get());
    EXPECT_TRUE(EqualRect(&before.window, &after.window));
    ASSERT_EQ(after.children.size(), before.children.size());
    for (std::size_t i = 0; i < before.children.size(); ++i)
        EXPECT_TRUE(EqualRect(&before.children[i].client, &after.children[i].client)) << i;
}

TEST_F(DialogLocalization, LongTextsAreCutToTheirBuffers) {
    const std::wstring longText(3000, L'x');
    LanguageFileScope language(L":DIALOG SETUPDLG\r\nCAPTION " + longText + L"\r\nIDC_ASSOCZOV " +
                               longText + L"\r\n");
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    EXPECT_EQ(WindowText(dialog.Get()), std::wstring(DialogTextSize - 1, L'x'));
    EXPECT_EQ(WindowText(dialog.Item(5101)), std::wstring(DialogTextSize - 1, L'x'));
}

struct ScaleCase {
    const wchar_t* size;
    int pw;
    int ph;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << Printable(c.size);
}

class DialogScaling : public DialogLocalization, public testing::WithParamInterface<ScaleCase> {};

// A dialog without DS_CENTER keeps its top-left corner; its client area and every child scale.
TEST_P(DialogScaling, DialogAndChildrenScaleFromTheTopLeftCorner) {
    const ScaleCase& c = GetParam();
    LanguageFileScope language(SizeLines(c.size) + L"CAPTION Scaled\r\n");
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const Layout before = Measure(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const Layout after = Measure(dialog.Get());
    EXPECT_EQ(after.window.left, before.window.left);
    EXPECT_EQ(after.window.top, before.window.top);
    // The rule counts the window rectangle inclusively: the client area comes out one pixel
    // larger than the exact percentage.
    EXPECT_EQ(after.clientWidth, before.clientWidth * c.pw / 100 + 1);
    EXPECT_EQ(after.clientHeight, before.clientHeight * c.ph / 100 + 1);
    EXPECT_EQ(WindowText(dialog.Get()), L"Scaled");

    ASSERT_EQ(after.children.size(), before.children.size());
    for (std::size_t i = 0; i < before.children.size(); ++i) {
        const Layout::Child& child = before.children[i];
        if (IsComboBox(child.window))
            continue; // their heights include the list: see the combo box test
        SCOPED_TRACE(GetDlgCtrlID(child.window));
        const RECT expected = ExpectedChild(before, child, c.pw, c.ph);
        EXPECT_TRUE(EqualRect(&expected, &after.children[i].client));
        ExpectProportional(child.client, after.children[i].client, c.pw, c.ph);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, DialogScaling,
                         testing::Values(ScaleCase{L"120*100", 120, 100},
                                         ScaleCase{L"100*150", 100, 150},
                                         ScaleCase{L"80*75", 80, 75},
                                         ScaleCase{L"150*125 trailing text", 150, 125}));

TEST_F(DialogLocalization, DropDownComboBoxesKeepTheirListInProportion) {
    LanguageFileScope language(SizeLines(L"100*150"));
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    auto dropped = [](HWND combo) {
        RECT r{};
        SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r));
        return r;
    };
    const HWND simple = dialog.Item(IDC_TEST_SIMPLE);
    const RECT simpleBefore = WindowRect(simple);
    struct DropDown {
        HWND window;
        RECT closed;
        RECT list;
    };
    std::vector<DropDown> dropDowns;
    for (int id : {IDC_TEST_DROPDOWN, IDC_TEST_DROPDOWNLIST})
        dropDowns.push_back(
            {dialog.Item(id), WindowRect(dialog.Item(id)), dropped(dialog.Item(id))});

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    // A simple combo box is scaled as any child: its list is part of its window.
    EXPECT_EQ(Height(WindowRect(simple)), (Height(simpleBefore) + 1) * 150 / 100);
    for (const DropDown& d : dropDowns) {
        SCOPED_TRACE(GetDlgCtrlID(d.window));
        // The window height given to a drop-down combo box is its dropped-down height: the
        // scaled closed height plus the scaled height of its list.
        const int total = (Height(d.closed) + 1) * 150 / 100 + (Height(d.list) + 1) * 150 / 100;
        const RECT list = dropped(d.window);
        EXPECT_GE(Height(list), Height(d.list) * 150 / 100 - 2) << "the list keeps its share";
        EXPECT_LE(Height(list), total);
    }
}

TEST_F(DialogLocalization, CentredDialogStaysCentred) {
    LanguageFileScope language(SizeLines(L"150*120"));
    ModelessDialog dialog(L"TESTCENTER", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const Layout before = Measure(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const Layout after = Measure(dialog.Get());
    EXPECT_EQ(after.clientWidth, before.clientWidth * 150 / 100 + 1);
    EXPECT_EQ(after.clientHeight, before.clientHeight * 120 / 100 + 1);
    // Centre within a pixel (the rule halves the growth with truncation).
    EXPECT_NEAR(after.window.left + after.window.right, before.window.left + before.window.right,
                2);
    EXPECT_NEAR(after.window.top + after.window.bottom, before.window.top + before.window.bottom,
                2);
    EXPECT_LT(after.window.left, before.window.left);
    ASSERT_EQ(after.children.size(), before.children.size());
    for (std::size_t i = 0; i < before.children.size(); ++i) {
        const RECT expected = ExpectedChild(before, before.children[i], 150, 120);
        EXPECT_TRUE(EqualRect(&expected, &after.children[i].client)) << i;
    }
}

TEST_F(DialogLocalization, CentredDialogTooLargeForItsPlaceStartsAtZero) {
    LanguageFileScope language(SizeLines(L"400*600"));
    ModelessDialog dialog(L"TESTCENTER", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const Layout before = Measure(dialog.Get());
    ASSERT_GT(before.window.left, 0);
    ASSERT_GT(before.window.top, 0);

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const Layout after = Measure(dialog.Get());
    EXPECT_EQ(after.window.left, 0);
    EXPECT_EQ(after.window.top, 0);
    EXPECT_EQ(after.clientWidth, before.clientWidth * 400 / 100 + 1);
    EXPECT_EQ(after.clientHeight, before.clientHeight * 600 / 100 + 1);
}

// SIZE texts that are not a valid scale: no resizing, but texts and title are still set.
class InvalidScale : public DialogLocalization,
                     public testing::WithParamInterface<const wchar_t*> {};

TEST_P(InvalidScale, LeavesTheLayoutButSetsTheTexts) {
    // (A null SIZE text stands for no SIZE entry at all.)
    const wchar_t* size = GetParam();
    std::wstring lines = L":DIALOG SETUPDLG\r\nCAPTION Titel\r\nIDC_ASSOCZOV ZOV-Archive\r\n";
    if (size != nullptr)
        lines += L"SIZE " + std::wstring(size) + L"\r\n";
    LanguageFileScope language(lines);
    ModelessDialog dialog(L"TESTSETUP", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    const Layout before = Measure(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const Layout after = Measure(dialog.Get());
    EXPECT_TRUE(EqualRect(&before.window, &after.window));
    EXPECT_EQ(after.clientWidth, before.clientWidth);
    ASSERT_EQ(after.children.size(), before.children.size());
    for (std::size_t i = 0; i < before.children.size(); ++i)
        EXPECT_TRUE(EqualRect(&before.children[i].screen, &after.children[i].screen)) << i;
    EXPECT_EQ(WindowText(dialog.Get()), L"Titel");
    EXPECT_EQ(WindowText(dialog.Item(5101)), L"ZOV-Archive");
}

INSTANTIATE_TEST_SUITE_P(SizeTexts, InvalidScale,
                         testing::Values(nullptr, L"100*100", L"120* 110", L"0*120", L"-120*110",
                                         L"120", L"\"\""));

TEST_F(DialogLocalization, AbsurdScalesNeitherOverflowNorCrash) {
    for (const wchar_t* size :
         {L"2147483647*2147483647", L"99999999999*99999999999", L"2147483647*1"}) {
        SCOPED_TRACE(Printable(size));
        LanguageFileScope language(SizeLines(size));
        ModelessDialog dialog(L"TESTSETUP", script_);
        ASSERT_NE(dialog.Get(), nullptr);
        const RECT before = WindowRect(dialog.Get());

        LocalizeDialog(dialog.Get(), L"SETUPDLG");

        ASSERT_TRUE(IsWindow(dialog.Get()));
        const RECT after = WindowRect(dialog.Get());
        EXPECT_EQ(after.left, before.left);
        EXPECT_GT(Width(after), Width(before)) << "grown as far as a window can";
    }
}

// Only the first 512 children in the walk are moved; the others stay as they were.
TEST_F(DialogLocalization, AtMost512ChildrenAreScaled) {
    LanguageFileScope language(SizeLines(L"200*200"));
    ModelessDialog dialog(L"TESTEMPTY", script_);
    ASSERT_NE(dialog.Get(), nullptr);
    constexpr int count = MaxScaledChildren + 88;
    for (int i = 0; i < count; ++i)
        ASSERT_NE(CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, (i % 40) * 5,
                                  (i / 40) * 5, 4, 4, dialog.Get(),
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + i)),
                                  GetModuleHandleW(nullptr), nullptr),
                  nullptr);
    const Layout before = Measure(dialog.Get());
    ASSERT_EQ(before.children.size(), static_cast<std::size_t>(count));

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const Layout after = Measure(dialog.Get());
    ASSERT_EQ(after.children.size(), before.children.size());
    int scaled = 0;
    for (std::size_t i = 0; i < before.children.size(); ++i) {
        ASSERT_EQ(after.children[i].window, before.children[i].window) << "walk order kept";
        const RECT& now = after.children[i].client;
        if (i < static_cast<std::size_t>(MaxScaledChildren)) {
            const RECT expected = ExpectedChild(before, before.children[i], 200, 200);
            EXPECT_TRUE(EqualRect(&expected, &now)) << i;
            scaled += Width(now) == 10 ? 1 : 0;
        } else {
            EXPECT_TRUE(EqualRect(&before.children[i].client, &now)) << i;
        }
    }
    EXPECT_EQ(scaled, MaxScaledChildren);
}

// The parsing of SIZE texts.
struct ParseCase {
    const wchar_t* text;
    bool valid;
    int pw;
    int ph;
};

TEST(ScaleParsing, ReadsTwoNumbersAroundTheFirstAsterisk) {
    const ParseCase cases[] = {
        {L"120*110", true, 120, 110},
        {L"120*100", true, 120, 100},
        {L"100*120", true, 100, 120},
        {L"1*1", true, 1, 1},
        {L"100*100", false, 100, 100},
        {L"120* 110", false, 120, 0}, // no blanks are skipped
        {L" 120*110", false, 0, 110},
        {L"120 *110", true, 120, 110}, // a number ends at any other character
        {L"150%*125%", true, 150, 125},
        {L"120*110*130", true, 120, 110}, // the first asterisk counts
        {L"0*120", false, 0, 120},
        {L"120*0", false, 120, 0},
        {L"-120*110", false, -120, 110},
        {L"120*-110", false, 120, -110},
        {L"-*110", false, 0, 110},
        {L"+120*110", false, 0, 110},
        {L"*", false, 0, 0},
        {L"120*", false, 120, 0},
        {L"120x110", false, 0, 0}, // no asterisk: nothing is read
        {L"120", false, 0, 0},
        {L"", false, 0, 0},
        {nullptr, false, 0, 0},
        {L"\xFF11\xFF12\xFF10*110", false, 0, 110}, // full-width digits are no digits
        // Accumulated in 64 bits, then taken as a 32-bit signed number.
        {L"4294967416*110", true, 120, 110},
        {L"2147483648*110", false, INT_MIN, 110},
        {L"2147483647*2147483647", true, INT_MAX, INT_MAX},
        // 10^20 wraps in 64 bits to 7766279631452241920, whose low 32 bits are 1661992960.
        {L"100000000000000000000*110", true, 1661992960, 110}};
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        int pw = -7;
        int ph = -7;
        EXPECT_EQ(ParseDialogScale(c.text, pw, ph), c.valid);
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(ph, c.ph);
    }
}

// GetDialogScale reads the dialog's SIZE entry from the language file.
TEST(DialogScale, ComesFromTheDialogsSizeEntry) {
    LanguageFileScope language(L":DIALOG SETUPDLG\r\nSIZE 130*115\r\n"
                               L":DIALOG DONEDLG\r\nSIZE \"120*110\"\r\n"
                               L":DIALOG SETUPCONTEXTITEMS\r\nSIZE 100*100\r\n");
    struct {
        const wchar_t* dialog;
        bool valid;
        int pw;
        int ph;
    } const cases[] = {
        {L"SETUPDLG", true, 130, 115},
        {L"DONEDLG", true, 120, 110},
        {L"SETUPCONTEXTITEMS", false, 100, 100},
        {L"OTHERDLG", false, 0, 0},
        {L"setupdlg", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const auto& c : cases) {
        int pw = -7;
        int ph = -7;
        EXPECT_EQ(GetDialogScale(c.dialog, pw, ph), c.valid) << (c.dialog ? "named" : "null");
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(ph, c.ph);
    }
}

TEST(DialogScale, SizeTextIsReadInto512Units) {
    // The height's digits begin beyond the first 511 units: cut there, the height reads as 0.
    const std::wstring beyond = L"120*" + std::wstring(DialogScaleTextSize - 5, L'0') + L"110";
    const std::wstring within = L"120*" + std::wstring(DialogScaleTextSize - 8, L'0') + L"110";
    LanguageFileScope language(L":DIALOG SETUPDLG\r\nSIZE " + beyond +
                               L"\r\n:DIALOG DONEDLG\r\nSIZE " + within + L"\r\n");
    int pw = 0;
    int ph = 0;
    EXPECT_FALSE(GetDialogScale(L"SETUPDLG", pw, ph));
    EXPECT_EQ(ph, 0);
    EXPECT_TRUE(GetDialogScale(L"DONEDLG", pw, ph));
    EXPECT_EQ(ph, 110);
}

TEST(ComboBoxClass, OnlyTheExactClassNameCounts) {
    DialogScript script;
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    EXPECT_TRUE(IsComboBox(dialog.Item(IDC_TEST_DROPDOWN)));
    EXPECT_TRUE(IsComboBox(dialog.Item(IDC_TEST_SIMPLE)));
    EXPECT_TRUE(IsComboBox(dialog.Item(IDC_TEST_DROPDOWNLIST)));
    EXPECT_FALSE(IsComboBox(dialog.Item(IDC_TEST_MASKS)));
    EXPECT_FALSE(IsComboBox(dialog.Item(IDOK)));
    EXPECT_FALSE(IsComboBox(dialog.Get()));
    EXPECT_FALSE(IsComboBox(nullptr));

    // A class of the same name in other letter case is not a combo box.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"COMBOBOX";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND upper = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD, 0, 0, 10, 10, dialog.Get(), nullptr,
                                 wc.hInstance, nullptr);
    wchar_t name[ClassNameSize] = L"";
    GetClassNameW(upper, name, static_cast<int>(ClassNameSize));
    EXPECT_STREQ(name, L"COMBOBOX");
    EXPECT_FALSE(IsComboBox(upper));
    DestroyWindow(upper);
    EXPECT_TRUE(UnregisterClassW(L"COMBOBOX", wc.hInstance));
}

} // namespace
