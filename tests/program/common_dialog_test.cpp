// The message handling every dialog shares: what it reports handled, the language file on
// WM_INITDIALOG, and F1 and the Help button in modal dialogs driven from a second thread.
#include "common/dialog_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tolvik;
using namespace tolvik::test;

struct MessageCase {
    const char* label;
    UINT message;
    WPARAM wParam;
    bool handled;
};

// With neither name nor topic nothing happens, and only WM_HELP counts as handled; the result
// is TRUE for every message.
TEST(CommonDialogMessage, OnlyHelpIsReportedHandled) {
    HelpScope help;
    DialogScript script;
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    HELPINFO info{};
    info.cbSize = sizeof info;
    const MessageCase cases[] = {
        {"WM_SETFONT", WM_SETFONT, 0, false},
        {"WM_HELP", WM_HELP, 0, true},
        {"WM_INITDIALOG", WM_INITDIALOG, 0, false},
        {"WM_COMMAND IDHELP", WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), false},
        {"WM_COMMAND IDOK", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), false},
        {"WM_PAINT", WM_PAINT, 0, false},
        {"WM_CLOSE", WM_CLOSE, 0, false},
        {"WM_KEYF1", 0x004D, 0, false},
    };
    for (const MessageCase& c : cases) {
        INT_PTR result = 12345;
        const LPARAM lParam = c.message == WM_HELP ? reinterpret_cast<LPARAM>(&info) : 0;
        EXPECT_EQ(HandleCommonDialogMessage(dialog.Get(), c.message, c.wParam, lParam, nullptr,
                                            nullptr, result),
                  c.handled)
            << c.label;
        EXPECT_EQ(result, TRUE) << c.label;
    }
    EXPECT_TRUE(HelpRequestsForTests().empty());
    EXPECT_TRUE(HelpWindows().empty());
    EXPECT_EQ(GetWindowLongW(dialog.Get(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
}

TEST(CommonDialogMessage, DialogsOwnInitialisationWinsOverTheLanguageFile) {
    LanguageFileScope language(L":DIALOG SETUPDLG\r\n"
                               L"CAPTION Einrichtung\r\n"
                               L"IDC_ASSOCZOV ZOV-Archive\r\n"
                               L"IDC_ASSOCZIP ZIP-Archive\r\n");
    DialogScript script;
    script.name = L"SETUPDLG";
    script.ownInit = [](HWND dialog) { SetDlgItemTextW(dialog, 5102, L"Set by the dialog"); };
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);

    EXPECT_EQ(WindowText(dialog.Get()), L"Einrichtung");
    EXPECT_EQ(WindowText(dialog.Item(5101)), L"ZOV-Archive");
    EXPECT_EQ(WindowText(dialog.Item(5102)), L"Set by the dialog");
}

TEST(CommonDialogMessage, DialogWithoutANameIsNotTranslated) {
    LanguageFileScope language(L":DIALOG SETUPDLG\r\nCAPTION Einrichtung\r\nSIZE 150*150\r\n");
    DialogScript script;
    ModelessDialog dialog(L"TESTSETUP", script);
    ASSERT_NE(dialog.Get(), nullptr);
    DialogScript named;
    named.name = L"SETUPDLG";
    ModelessDialog translated(L"TESTSETUP", named);
    ASSERT_NE(translated.Get(), nullptr);

    EXPECT_EQ(WindowText(dialog.Get()), L"Test setup");
    EXPECT_EQ(WindowText(translated.Get()), L"Einrichtung");
    EXPECT_GT(Width(ClientRect(translated.Get())), Width(ClientRect(dialog.Get())));
}

// A key press as the keyboard gives it, to whatever window has the focus.
void PressKey(WORD key) {
    INPUT input[2]{};
    input[0].type = INPUT_KEYBOARD;
    input[0].ki.wVk = key;
    input[1] = input[0];
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs = 15000) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
    return true;
}

struct DialogHelpCase {
    const wchar_t* name;
    const wchar_t* topic; // null: the dialog has none
};

void PrintTo(const DialogHelpCase& c, std::ostream* os) {
    *os << Printable(c.name) << " " << Printable(c.topic);
}

class ModalDialogHelp : public testing::TestWithParam<DialogHelpCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CopyFileW(TestHelpFile().c_str(), helpFile_.c_str(), FALSE));
    }

    HelpScope help_;
    TempFolder folder_{L"help"};
    const std::wstring helpFile_ = folder_ / L"Tolvik.chm";
    LanguageFolderScope language_{folder_.Path()};
};

// The dialog runs modally on this thread; a second thread presses F1, clicks Help and ends it.
TEST_P(ModalDialogHelp, F1AndTheHelpButtonOpenTheDialogsTopic) {
    const DialogHelpCase& c = GetParam();
    DialogScript script;
    script.name = c.name;
    script.topic = c.topic;
    ScriptScope scope(script);

    bool pressedF1 = false;
    bool clickedHelp = false;
    std::thread driver([&] {
        HWND dialog = nullptr;
        if (!WaitFor([&] { return (dialog = FindWindowW(L"#32770", L"Test setup")) != nullptr; }))
            return;
        // Another program on the display may hold the keyboard: the key is pressed only once the
        // dialog has it, and pressed again only when the dialog lost it before the press arrived
        // (a slow answer to a press that did arrive is waited for, never answered by a second
        // press).
        for (int attempt = 0; attempt < 5 && !pressedF1; ++attempt) {
            SendMessageW(dialog, TakeKeyboardMessage, 0, 0);
            if (!WaitFor([&] { return GetForegroundWindow() == dialog; }, 2000))
                continue;
            PressKey(VK_F1);
            pressedF1 = WaitFor([&] { return script.helpHandled.load() >= 1; });
            if (GetForegroundWindow() == dialog)
                break; // the dialog kept the keyboard: the press was not lost
        }
        SendMessageW(GetDlgItem(dialog, IDHELP), BM_CLICK, 0, 0);
        clickedHelp = WaitFor([&] { return script.helpCommandsSeen.load() == 1; });
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    const INT_PTR ended =
        DialogBoxParamW(GetModuleHandleW(nullptr), L"TESTSETUP", nullptr, ScriptedDialogProc, 0);
    driver.join();

    ASSERT_EQ(ended, IDOK);
    EXPECT_TRUE(pressedF1) << "F1 reached the common handler as WM_HELP";
    EXPECT_EQ(script.helpHandled.load(), 1);
    EXPECT_EQ(script.lastHelpResult.load(), TRUE);
    EXPECT_EQ(script.helpMessagesSeen.load(), 0) << "WM_HELP is handled for the dialog";
    EXPECT_TRUE(clickedHelp) << "the dialog's own code sees the Help command too";

    const auto& requests = HelpRequestsForTests();
    if (c.topic == nullptr) {
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(HelpWindows().empty());
        return;
    }
    const std::wstring address = helpFile_ + L"::/html/" + c.topic + L".htm";
    ASSERT_EQ(requests.size(), 2u) << "one for F1, one for the button";
    for (const auto& request : requests) {
        EXPECT_EQ(request.command, 0u); // HH_DISPLAY_TOPIC
        EXPECT_EQ(request.address, address);
        // The help belongs to the desktop: it outlives the dialog that opened it.
        ASSERT_NE(request.window, nullptr);
        EXPECT_TRUE(IsWindow(request.window));
        EXPECT_EQ(WindowText(request.window), TestHelpTitle);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ModalDialogHelp,
                         testing::Values(DialogHelpCase{L"SETUPDLG", HelpTopicIntegrationSettings},
                                         DialogHelpCase{L"SETUPCONTEXTITEMS",
                                                        HelpTopicContextItems},
                                         DialogHelpCase{L"DONEDLG", nullptr}),
                         [](const testing::TestParamInfo<DialogHelpCase>& param) {
                             return std::string(param.param.name,
                                                param.param.name + wcslen(param.param.name));
                         });

} // namespace
