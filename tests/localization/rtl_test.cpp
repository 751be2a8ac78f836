// Right-to-left languages: dialogs are mirrored from their creation, a designated edit control
// keeps reading left to right, an enlarged mirrored dialog keeps its children in place, and
// message boxes read right to left.
#include "common/dialog_test_support.h"
#include "localization/dialog_localization.h"
#include "program/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using namespace tolvik;
using namespace tolvik::test;

bool HasExStyle(HWND window, DWORD style) {
    return (static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & style) != 0;
}

// Horizontal centre of a window on the screen.
int CentreX(HWND window) {
    const RECT r = WindowRect(window);
    return (r.left + r.right) / 2;
}

// The setup dialog as the program opens it: the common handler with its name, and the dialog's
// own initialisation keeping the masks edit control left to right.
void UseSetupScript(DialogScript& script) {
    script.name = L"SETUPDLG";
    script.ownInit = [](HWND dialog) {
        KeepLeftToRightReading(GetDlgItem(dialog, IDC_TEST_MASKS));
    };
}

enum class Direction { FlagSet, FileSaysRtl, FileSaysLtr, Default };

class MirroredDialog : public testing::TestWithParam<Direction> {
  protected:
    void SetUp() override {
        switch (GetParam()) {
        case Direction::FlagSet:
            rtl_ = std::make_unique<RightToLeftScope>();
            break;
        case Direction::FileSaysRtl:
            language_ = std::make_unique<LanguageFileScope>(L":DIRECTION RTL\r\n");
            break;
        case Direction::FileSaysLtr:
            language_ = std::make_unique<LanguageFileScope>(L":DIRECTION LTR\r\n");
            break;
        case Direction::Default:
            break;
        }
    }
    bool RightToLeftExpected() const {
        return GetParam() == Direction::FlagSet || GetParam() == Direction::FileSaysRtl;
    }

    std::unique_ptr<RightToLeftScope> rtl_;
    std::unique_ptr<LanguageFileScope> language_;
};

TEST_P(MirroredDialog, ControlsAreMirroredFromTheirCreation) {
    ASSERT_EQ(IsRightToLeft(), RightToLeftExpected());
    DialogScript script;
    UseSetupScript(script);
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    const bool rtl = RightToLeftExpected();

    EXPECT_EQ(HasExStyle(dialog.Get(), WS_EX_LAYOUTRTL), rtl);
    // The controls inherit the layout only when the dialog had it before they were created.
    for (HWND child = GetWindow(dialog.Get(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_EQ(HasExStyle(child, WS_EX_LAYOUTRTL), rtl) << GetDlgCtrlID(child);

    // The template puts the check box on the left and the edit control on the right; mirrored,
    // the screen shows them the other way round.
    const int middle = CentreX(dialog.Get());
    EXPECT_EQ(CentreX(dialog.Item(5101)) > middle, rtl);
    EXPECT_EQ(CentreX(dialog.Item(IDC_TEST_MASKS)) < middle, rtl);
    EXPECT_EQ(CentreX(dialog.Item(IDHELP)) < middle, rtl);
}

TEST_P(MirroredDialog, MasksEditControlReadsLeftToRight) {
    DialogScript script;
    UseSetupScript(script);
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    // The template asks for right-to-left reading (as a translated template would): cleared
    // only in a right-to-left language, left alone otherwise.
    EXPECT_EQ(HasExStyle(dialog.Item(IDC_TEST_MASKS), WS_EX_RTLREADING), !RightToLeftExpected());
    EXPECT_EQ(HasExStyle(dialog.Item(IDC_TEST_MASKS), WS_EX_LAYOUTRTL), RightToLeftExpected())
        << "only the reading order changes, not the layout";
}

const char* DirectionName(Direction direction) {
    switch (direction) {
    case Direction::FlagSet:
        return "FlagSet";
    case Direction::FileSaysRtl:
        return "FileSaysRtl";
    case Direction::FileSaysLtr:
        return "FileSaysLtr";
    default:
        return "Default";
    }
}

void PrintTo(Direction direction, std::ostream* os) {
    *os << DirectionName(direction);
}

INSTANTIATE_TEST_SUITE_P(Directions, MirroredDialog,
                         testing::Values(Direction::FlagSet, Direction::FileSaysRtl,
                                         Direction::FileSaysLtr, Direction::Default),
                         [](const testing::TestParamInfo<Direction>& param) {
                             return DirectionName(param.param);
                         });

TEST(RightToLeftStyles, ChangeNothingInALeftToRightLanguage) {
    ASSERT_FALSE(IsRightToLeft());
    DialogScript script;
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    const HWND edit = dialog.Item(IDC_TEST_MASKS);
    const LONG dialogStyle = GetWindowLongW(dialog.Get(), GWL_EXSTYLE);
    const LONG editStyle = GetWindowLongW(edit, GWL_EXSTYLE);

    SetDialogRtlLayout(dialog.Get());
    KeepLeftToRightReading(edit);

    EXPECT_EQ(GetWindowLongW(dialog.Get(), GWL_EXSTYLE), dialogStyle);
    EXPECT_EQ(GetWindowLongW(edit, GWL_EXSTYLE), editStyle);
}

TEST(RightToLeftStyles, TouchOnlyTheirOwnBit) {
    RightToLeftScope rtl;
    DialogScript script;
    ModelessDialog dialog(L"TESTEMPTY", script);
    ASSERT_NE(dialog.Get(), nullptr);
    const DWORD others = WS_EX_TOOLWINDOW | WS_EX_CLIENTEDGE;
    HWND edit =
        CreateWindowExW(static_cast<DWORD>(WS_EX_RTLREADING) | others, L"EDIT", L"*.zov", WS_CHILD,
                        0, 0, 50, 20, dialog.Get(), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);

    KeepLeftToRightReading(edit);
    KeepLeftToRightReading(edit); // a second call changes nothing more

    EXPECT_FALSE(HasExStyle(edit, WS_EX_RTLREADING));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(edit, GWL_EXSTYLE)) & others, others);

    SetDialogRtlLayout(edit);
    EXPECT_TRUE(HasExStyle(edit, WS_EX_LAYOUTRTL));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(edit, GWL_EXSTYLE)) & others, others);
}

// An enlarged mirrored dialog: every child keeps its place counted from the right edge, in
// proportion, and stays inside the dialog.
TEST(MirroredScaling, ChildrenKeepTheirSideAndProportion) {
    LanguageFileScope language(L":DIRECTION RTL\r\n:DIALOG SETUPDLG\r\nSIZE 120*110\r\n");
    ASSERT_TRUE(IsRightToLeft());
    DialogScript script;
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    ASSERT_TRUE(HasExStyle(dialog.Get(), WS_EX_LAYOUTRTL));
    struct Child {
        HWND window;
        RECT client;
    };
    std::vector<Child> before;
    for (HWND child = GetWindow(dialog.Get(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if (!IsComboBox(child))
            before.push_back({child, ChildRect(child)});
    const int checkBoxSide = CentreX(dialog.Item(5101)) > CentreX(dialog.Get());

    LocalizeDialog(dialog.Get(), L"SETUPDLG");

    const RECT client = ClientRect(dialog.Get());
    for (const Child& c : before) {
        SCOPED_TRACE(GetDlgCtrlID(c.window));
        const RECT now = ChildRect(c.window); // logical: counted from the right edge
        EXPECT_NEAR(now.left, c.client.left * 120 / 100, 2);
        EXPECT_NEAR(Width(now), Width(c.client) * 120 / 100, 2);
        EXPECT_NEAR(now.top, c.client.top * 110 / 100, 2);
        EXPECT_GE(now.left, 0);
        EXPECT_LE(now.right, client.right);
    }
    EXPECT_EQ(CentreX(dialog.Item(5101)) > CentreX(dialog.Get()), checkBoxSide != 0)
        << "the check box stays on its side";
}

} // namespace

namespace {

using namespace tolvik;

// What a message box was created with, read by a hook as it was set up.
struct BoxSeen {
    bool seen = false;
    UINT style = 0;      // the style the box was asked for
    DWORD exStyle = 0;   // what Wine made of it: the box's extended style
    DWORD textStyle = 0; // and its text's style
};

BoxSeen LastBox;

// Wine's message box is a dialog whose WM_INITDIALOG carries the MSGBOXPARAMSW it was asked for:
// the hook reads the style from there and the window's styles, then ends the box.
LRESULT CALLBACK ReadMessageBox(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_INITDIALOG && !LastBox.seen) {
        const auto* params = reinterpret_cast<const MSGBOXPARAMSW*>(message->lParam);
        if (params != nullptr && params->cbSize == sizeof(MSGBOXPARAMSW)) {
            LastBox.seen = true;
            LastBox.style = static_cast<UINT>(params->dwStyle);
            LastBox.exStyle = static_cast<DWORD>(GetWindowLongW(message->hwnd, GWL_EXSTYLE));
            LastBox.textStyle =
                static_cast<DWORD>(GetWindowLongW(GetDlgItem(message->hwnd, 0xFFFF), GWL_STYLE));
            PostMessageW(message->hwnd, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Every message box reads right to left in a right-to-left language (MB_RTLREADING | MB_RIGHT
// added to the caller's style) and has exactly the caller's style otherwise. Wine 8 takes the
// flags but draws the box as it would without them: neither the box's extended style
// (WS_EX_RTLREADING) nor its text's alignment (SS_RIGHT) changes.
TEST(RightToLeftMessages, BoxesReadRightToLeftOnlyInARightToLeftLanguage) {
    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, ReadMessageBox, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const UINT callerStyle = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND;
    for (const bool rtl : {true, false}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        SetRightToLeft(rtl);
        LastBox = BoxSeen{};
        const int answer =
            ShowMessage(nullptr, L"C:\\Program Files\\Tolvik", L"Tolvik", callerStyle);
        SetRightToLeft(false);
        EXPECT_EQ(answer, IDOK);
        ASSERT_TRUE(LastBox.seen);
        EXPECT_EQ(LastBox.style, rtl ? callerStyle | MB_RTLREADING | MB_RIGHT : callerStyle);
        std::printf("  %s: style %08X, box ex-style %08lX, text style %08lX\n", rtl ? "rtl" : "ltr",
                    LastBox.style, LastBox.exStyle, LastBox.textStyle);
    }
    UnhookWindowsHookEx(hook);
}

} // namespace
