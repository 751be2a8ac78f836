// The setup dialog template and its check boxes, on a modeless copy of "SETUPDLG": what the
// record shows, what the dialog reads back, which boxes are enabled, the select-all button, and
// a layout in which every control is reachable and nothing is cut off.
#include "setup/setup_persistence.h"

#include "program/startup.h"
#include "support/system_library.h"
#include "resources/setup_dialog_ids.h"
#include "model/association_groups.h"
#include "model/setup_options.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include "common/setup_test_support.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

INT_PTR CALLBACK InertDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The ids of the 25 check boxes, in record order (the association groups, then the others).
std::vector<int> CheckBoxIds() {
    std::vector<int> ids;
    for (const AssociationGroup& group : AssociationGroups)
        ids.push_back(group.checkBoxId);
    for (int id = IDC_LINKDESKTOP; id <= IDC_SHELLLEGACYMENU; ++id)
        ids.push_back(id);
    return ids;
}

class SetupDialogControls : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(richEdit_.Get(), nullptr);
        dialog_ =
            CreateDialogParamW(GetModuleHandleW(nullptr), L"SETUPDLG", nullptr, InertDialogProc, 0);
        ASSERT_NE(dialog_, nullptr) << "the template and its rich edit control load";
    }
    void TearDown() override {
        if (dialog_ != nullptr)
            DestroyWindow(dialog_);
        ResetVersionCachesForTests();
    }

    static void SetWindows(bool windows11) {
        ResetVersionCachesForTests();
        if (windows11)
            SetVersionOverrideForTests({10, 0, 22631, L"Microsoft Windows 11 Pro"});
        else
            SetVersionOverrideForTests({10, 0, 19045, L"Microsoft Windows 10 Pro"});
    }

    bool Checked(int id) const { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(dialog_, id)) != FALSE; }

    ComScope com_;
    UniqueModule richEdit_{LoadSystemLibrary(L"riched20.dll")};
    HWND dialog_ = nullptr;
};

TEST_F(SetupDialogControls, ShowAndReadRoundTripThroughTheRightCheckBoxes) {
    SetWindows(false);
    struct Case {
        const char* what;
        std::function<void(SetupOptions&)> fill;
    };
    const Case cases[] = {
        {"all on",
         [](SetupOptions& o) {
             for (std::size_t i = 0; i < AssociationGroupCount; ++i)
                 o.Associate[i] = true;
             o.Desktop = o.StartMenu = o.Programs = o.ShellExt = true;
             o.CascadedMenu = o.MenuIcons = o.LegacyMenu = true;
         }},
        {"all off", [](SetupOptions&) {}},
        {"groups whose boxes are out of id order",
         [](SetupOptions& o) {
             o.Associate[4] = o.Associate[14] = true; // ".lz" is 5115, ".xz" is 5113
             o.Programs = true;
             o.MenuIcons = true;
         }},
        {"every other one",
         [](SetupOptions& o) {
             for (std::size_t i = 0; i < AssociationGroupCount; i += 2)
                 o.Associate[i] = true;
             o.StartMenu = o.ShellExt = o.LegacyMenu = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupOptions shown;
        c.fill(shown);
        ShowSetupOptions(dialog_, shown);

        const bool fields[] = {shown.Desktop,      shown.StartMenu, shown.Programs,  shown.ShellExt,
                               shown.CascadedMenu, shown.MenuIcons, shown.LegacyMenu};
        for (std::size_t i = 0; i < AssociationGroupCount; ++i)
            EXPECT_EQ(Checked(AssociationGroups[i].checkBoxId), shown.Associate[i])
                << "group " << i;
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(Checked(IDC_LINKDESKTOP + k), fields[k]) << "box " << IDC_LINKDESKTOP + k;

        SetupOptions read;
        read.ExtAll = true;
        read.Reserved2 = true;
        ReadSetupDialog(dialog_, read);
        EXPECT_EQ(read, shown);
    }
}

TEST_F(SetupDialogControls, EnablingFollowsShellIntegrationAndWindows11AndKeepsTheMarks) {
    struct Case {
        bool windows11;
        bool shellExt;
        bool cascadedEnabled, iconsEnabled, legacyEnabled;
    };
    const Case cases[] = {
        {false, true, true, true, false}, // the legacy menu exists only on Windows 11
        {false, false, false, false, false},
        {true, true, true, true, true},
        {true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Windows 11 " << c.windows11 << ", shell " << c.shellExt);
        SetWindows(c.windows11);
        SetupOptions shown;
        shown.ShellExt = c.shellExt;
        shown.CascadedMenu = shown.MenuIcons = shown.LegacyMenu = true;
        ShowSetupOptions(dialog_, shown);
        EXPECT_TRUE(Enabled(IDC_SHELLEXT)) << "integration is allowed without a settings file";
        EXPECT_EQ(Enabled(IDC_SHELLCASCADED), c.cascadedEnabled);
        EXPECT_EQ(Enabled(IDC_SHELLICONS), c.iconsEnabled);
        EXPECT_EQ(Enabled(IDC_SHELLLEGACYMENU), c.legacyEnabled);
        // Disabled boxes keep showing their marks and are read like the others.
        EXPECT_TRUE(Checked(IDC_SHELLCASCADED) && Checked(IDC_SHELLICONS) &&
                    Checked(IDC_SHELLLEGACYMENU));
        SetupOptions read;
        ReadSetupDialog(dialog_, read);
        EXPECT_EQ(read, shown);
        for (int id : CheckBoxIds()) {
            if (id < IDC_SHELLEXT) {
                EXPECT_TRUE(Enabled(id)) << id;
            }
        }
    }
}

TEST_F(SetupDialogControls, SelectAllChecksAllUnlessAllAreCheckedThenClearsAll) {
    SetupOptions shown;
    shown.Associate.fill(true);
    shown.Associate[17] = false; // one box unchecked: the last of the ids in the table
    shown.Desktop = true;
    ShowSetupOptions(dialog_, shown);

    auto count = [&] {
        int n = 0;
        for (int id = IdcFirstAssociation; id <= IdcLastAssociation; ++id)
            n += Checked(id) ? 1 : 0;
        return n;
    };
    ToggleAllAssociations(dialog_);
    EXPECT_EQ(count(), 18);
    ToggleAllAssociations(dialog_);
    EXPECT_EQ(count(), 0);
    ToggleAllAssociations(dialog_);
    EXPECT_EQ(count(), 18);
    EXPECT_TRUE(Checked(IDC_LINKDESKTOP)) << "only the association boxes change";
    EXPECT_FALSE(Checked(IDC_LINKSTARTMENU));

    // A box that is missing (a trimmed translation of the dialog) counts as neither.
    DestroyWindow(GetDlgItem(dialog_, IDC_ASSOCZOV));
    ToggleAllAssociations(dialog_);
    EXPECT_EQ(count(), 0);
    ToggleAllAssociations(dialog_);
    EXPECT_EQ(count(), 17);
    SetupOptions read;
    ReadSetupDialog(dialog_, read);
    EXPECT_FALSE(read.Associate[0]) << "a missing box reads as unchecked";
}

// ---------------------------------------------------------------------------------------------
// Layout.

struct Control {
    HWND window;
    int id;
    std::wstring className;
    LONG style;
    RECT rect; // in the dialog's client coordinates
    std::wstring text;
};

std::vector<Control> Controls(HWND dialog) {
    std::vector<Control> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        Control c{child, GetDlgCtrlID(child), {}, GetWindowLongW(child, GWL_STYLE), {}, {}};
        wchar_t name[64] = L"";
        GetClassNameW(child, name, 64);
        c.className = name;
        GetWindowRect(child, &c.rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
        const int length = GetWindowTextLengthW(child);
        c.text.resize(static_cast<std::size_t>(length) + 1);
        c.text.resize(static_cast<std::size_t>(GetWindowTextW(child, c.text.data(), length + 1)));
        controls.push_back(c);
    }
    return controls;
}

bool IsGroupBox(const Control& c) {
    return _wcsicmp(c.className.c_str(), L"Button") == 0 && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
}
bool IsCheckBox(const Control& c) {
    return _wcsicmp(c.className.c_str(), L"Button") == 0 &&
           (c.style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
}
bool IsPushButton(const Control& c) {
    return _wcsicmp(c.className.c_str(), L"Button") == 0 &&
           ((c.style & BS_TYPEMASK) == BS_PUSHBUTTON ||
            (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
}
RECT ClientRectOf(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return r;
}
bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}
bool Overlap(const RECT& a, const RECT& b) {
    RECT r;
    return IntersectRect(&r, &a, &b) != FALSE;
}

// The text as drawn: without the "&" of a mnemonic.
std::wstring Displayed(const std::wstring& text) {
    std::wstring shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

wchar_t Mnemonic(const std::wstring& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == L'&') {
            if (text[i + 1] != L'&')
                return static_cast<wchar_t>(std::towupper(text[i + 1]));
            ++i;
        }
    }
    return 0;
}

TEST_F(SetupDialogControls, LayoutFitsEveryTextAndKeepsEachControlInItsGroup) {
    // Run again at 144 pixels per inch by the test at the end of this file.
    wchar_t wanted[16] = L"";
    if (GetEnvironmentVariableW(L"TOLVIK_TEST_EXPECT_DPI", wanted, 16) > 0) {
        HDC screen = GetDC(nullptr);
        ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), _wtoi(wanted)) << "the resolution was taken";
        ReleaseDC(nullptr, screen);
    }
    const std::vector<Control> controls = Controls(dialog_);
    std::map<int, Control> byId;
    for (const Control& c : controls)
        byId[c.id] = c;

    // Every control the code and the language file name.
    for (int id = 5101; id <= 5128; ++id)
        EXPECT_TRUE(byId.count(id)) << "control " << id;
    for (int id : {IDOK, IDHELP, IDC_ASSOCWITH, IDC_INTEGRATIONINTERFACE, IDC_SHELLINTEGRATION})
        EXPECT_TRUE(byId.count(id)) << "control " << id;
    // No language file names a Cancel button for this dialog, so it has none to translate: the
    // Escape key and the close button cancel.
    EXPECT_EQ(byId.count(IDCANCEL), 0u) << "no Cancel button";
    ASSERT_TRUE(byId.count(IDC_SETUPNOTE));
    const Control& note = byId[IDC_SETUPNOTE];
    EXPECT_EQ(_wcsicmp(note.className.c_str(), L"RichEdit20W"), 0);
    EXPECT_TRUE(note.style & ES_READONLY);
    EXPECT_TRUE(note.style & ES_MULTILINE);
    EXPECT_FALSE(note.style & WS_BORDER);
    EXPECT_TRUE(GetWindowLongW(dialog_, GWL_STYLE) & DS_SHELLFONT);
    EXPECT_TRUE(byId[IDOK].style & BS_DEFPUSHBUTTON);

    // Each check box inside its group box.
    const std::pair<int, std::vector<int>> groups[] = {
        {IDC_ASSOCWITH,
         {5101, 5102, 5103, 5104, 5105, 5106, 5107, 5108, 5109, 5110, 5111, 5112, 5113, 5114, 5115,
          5116, 5117, 5118, IDC_ASSOCALL}},
        {IDC_INTEGRATIONINTERFACE, {IDC_LINKDESKTOP, IDC_LINKSTARTMENU, IDC_LINKPROGRAMS}},
        {IDC_SHELLINTEGRATION,
         {IDC_SHELLEXT, IDC_SHELLCASCADED, IDC_SHELLICONS, IDC_SHELLLEGACYMENU,
          IDC_SETCONTEXTMENU}},
    };
    for (const auto& [group, members] : groups)
        for (int id : members)
            EXPECT_TRUE(Inside(byId[id].rect, byId[group].rect)) << id << " in group " << group;

    // Nothing outside the dialog, nothing on top of something else but group boxes.
    const RECT client = ClientRectOf(dialog_);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(Inside(controls[i].rect, client)) << controls[i].id;
        if (IsGroupBox(controls[i]))
            continue;
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            if (!IsGroupBox(controls[j])) {
                EXPECT_FALSE(Overlap(controls[i].rect, controls[j].rect))
                    << controls[i].id << " and " << controls[j].id;
            }
        }
    }

    // Every text fits its control with room to spare (a larger font at another resolution keeps
    // the proportions only roughly).
    HDC dc = GetDC(dialog_);
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0)));
    const int checkBoxGlyph = GetSystemMetrics(SM_CXMENUCHECK) + 4;
    for (const Control& c : controls) {
        if (!(IsCheckBox(c) || IsPushButton(c) || IsGroupBox(c)))
            continue;
        const std::wstring shown = Displayed(c.text);
        SIZE size{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        int room = c.rect.right - c.rect.left;
        if (IsCheckBox(c))
            room -= checkBoxGlyph;
        else if (IsPushButton(c))
            room -= 8;
        else
            room -= 16; // the frame's corner before the heading and after it
        EXPECT_LE(size.cx * 115 / 100, room) << "text of " << c.id << " is cut off";
        EXPECT_LE(size.cy, c.rect.bottom - c.rect.top) << "text of " << c.id;
    }
    SelectObject(dc, oldFont);
    ReleaseDC(dialog_, dc);

    // Keyboard: a mnemonic on every check box and on the other buttons but OK and Help (Enter
    // and F1), none twice; every check box and button a tab stop.
    std::map<wchar_t, int> mnemonics;
    for (const Control& c : controls) {
        if (!(IsCheckBox(c) || IsPushButton(c)))
            continue;
        EXPECT_TRUE(c.style & WS_TABSTOP) << c.id;
        if (c.id == IDOK || c.id == IDHELP)
            continue;
        const wchar_t m = Mnemonic(c.text);
        EXPECT_NE(m, 0) << "no mnemonic on " << c.id;
        if (m != 0) {
            EXPECT_EQ(mnemonics.count(m), 0u)
                << "mnemonic of " << c.id << " is also on " << mnemonics[m];
            mnemonics[m] = c.id;
        }
    }

    // Tab order: the association boxes in group order, then select-all, the shortcuts, the shell
    // integration and its button, then OK and Help.
    std::vector<int> order;
    for (const Control& c : controls)
        if (c.style & WS_TABSTOP)
            order.push_back(c.id);
    std::vector<int> expected;
    for (const AssociationGroup& group : AssociationGroups)
        expected.push_back(group.checkBoxId);
    for (int id :
         {IDC_ASSOCALL, IDC_LINKDESKTOP, IDC_LINKSTARTMENU, IDC_LINKPROGRAMS, IDC_SHELLEXT,
          IDC_SHELLCASCADED, IDC_SHELLICONS, IDC_SHELLLEGACYMENU, IDC_SETCONTEXTMENU, IDOK, IDHELP})
        expected.push_back(id);
    EXPECT_EQ(order, expected);
}

// The same layout checks in a process of their own that starts with 144 pixels per inch: the
// fonts grow faster than the dialog units at some sizes.
TEST(SetupDialogLayout, FitsAt144PixelsPerInch) {
    RestoredRegValue dpi(HKCU, L"Control Panel\\Desktop", L"LogPixels");
    const DWORD pixels = 144;
    ASSERT_EQ(WriteValue(HKCU, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &pixels,
                         sizeof pixels),
              ERROR_SUCCESS);
    wchar_t self[MAX_PATH] = L"";
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    TempFolder folder(L"dpi");
    const std::wstring output = folder / L"layout.xml";
    const std::wstring childOutput = folder / L"output.txt";
    ProcessResult run = RunProcess(
        self,
        L"--gtest_filter=SetupDialogControls.LayoutFitsEveryTextAndKeepsEachControlInItsGroup "
        L"--gtest_output=xml:" +
            output,
        {}, {L"TOLVIK_TEST_EXPECT_DPI=144"}, 60000, childOutput);
    ASSERT_TRUE(run.finished);
    const std::string report = ReadFileBytes(output);
    EXPECT_EQ(run.exitCode, 0u) << report << ReadFileBytes(childOutput);
    EXPECT_NE(report.find("tests=\"1\""), std::string::npos) << "the layout case ran";
}

} // namespace
