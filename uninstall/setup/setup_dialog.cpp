// The setup dialog "SETUPDLG": the user's choice of archive types, shortcuts and shell
// integration; OK saves and applies them.
#include "setup/dialogs.h"

#include "integration/associations.h"
#include "integration/integration.h"
#include "integration/uninstall_entry.h"
#include "localization/strings.h"
#include "program/dialog_common.h"
#include "program/messages.h"
#include "program/options.h"
#include "program/startup.h"
#include "resources/resource.h"
#include "resources/setup_dialog_ids.h"
#include "setup/context_items_dialog.h"
#include "model/setup_options.h"
#include "setup/setup_persistence.h"
#include "support/handles.h"
#include "support/system_library.h"
#include "system/help.h"
#include "system/windows_version.h"

#include <richedit.h>

#include <string>

namespace tolvik {

namespace {

constexpr wchar_t SetupDialogName[] = L"SETUPDLG";

// The archive type that the archiver no longer takes: released on every setup.
constexpr std::wstring_view RetiredExtension = L".ace";

// Whether the note about the Windows 11 context menu has been shown in this run.
bool singleTopItemNoteShown = false;

// The explanatory note: two paragraphs, each indented by four spaces, the first made of the five
// sentences IDS_INSTHELP1 to IDS_INSTHELP5.
std::wstring BuildNote() {
    std::wstring note = L"   ";
    for (int id = IDS_INSTHELP1; id <= IDS_INSTHELP5; ++id) {
        note += L' ';
        note += LookupString(id);
    }
    note += L"\r\n    ";
    note += LookupString(IDS_INSTHELP6);
    return note;
}

void OnInitDialog(HWND dialog, LPARAM installation) {
    SetWindowLongPtrW(dialog, DWLP_USER, installation);
    SetItemText(dialog, IDC_SETUPNOTE, BuildNote());

    SetupOptions options;
    LoadSetupOptions(options);
    ApplyInitFlags(options); // the installer's presets win over the stored choices
    ShowSetupOptions(dialog, options);

    SetForegroundWindow(dialog);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Program().ProgramIcon));
    SendDlgItemMessageW(dialog, IDC_SETUPNOTE, EM_SETBKGNDCOLOR, 0,
                        static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));

    // Silent setup confirms the dialog before it is ever shown.
    if (IsSilent())
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
}

void OnOk(HWND dialog) {
    SetupOptions options;
    ReadSetupDialog(dialog, options); // what the dialog shows, not what it opened with
    options.ExtAll = Options().ExtAllOption;
    SaveSetupOptions(options);
    const auto& installation =
        *reinterpret_cast<const Installation*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // A refusal leaves the rest undone; nothing to tell the user.
    (void)ApplyIntegration(options, installation);
    if (!Options().MsiOption)
        RegisterUninstallEntry(installation);
    // Gives ".ace" back to what opened it before, when the archiver has it.
    ApplyAssociation(installation, RetiredExtension, false, false, false, false);
    EndDialog(dialog, 1);
}

void OnCancel(HWND dialog) {
    Program().ExitCode = 1;
    EndDialog(dialog, 0);
}

void OnShellExtClicked(HWND dialog) {
    SetupOptions options;
    ReadSetupDialog(dialog, options);
    ShowSetupOptions(dialog, options);
}

void OnCascadedClicked(HWND dialog) {
    if (singleTopItemNoteShown || IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) != BST_UNCHECKED ||
        !IsWindows11())
        return;
    ShowMessage(dialog, LookupString(IDS_SINGLETOPITEM), LookupString(IDS_UNINSTTITLE),
                MB_ICONINFORMATION);
    singleTopItemNoteShown = true;
}

// The items dialog gets the cascaded menu check mark of the moment, saved or not.
void OnContextMenuItems(HWND dialog) {
    ShowContextItemsDialog(dialog, IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) != BST_UNCHECKED);
}

void OnCommand(HWND dialog, int id) {
    switch (id) {
    case IDOK:
        OnOk(dialog);
        break;
    case IDCANCEL:
        OnCancel(dialog);
        break;
    case IDC_SHELLEXT:
        OnShellExtClicked(dialog);
        break;
    case IDC_SHELLCASCADED:
        OnCascadedClicked(dialog);
        break;
    case IDC_ASSOCALL:
        ToggleAllAssociations(dialog);
        break;
    case IDC_SETCONTEXTMENU:
        OnContextMenuItems(dialog);
        break;
    default:
        break; // IDHELP: served by the common handler
    }
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (HandleCommonDialogMessage(dialog, message, wParam, lParam, SetupDialogName,
                                  HelpTopicIntegrationSettings, result))
        return result;
    try {
        switch (message) {
        case WM_INITDIALOG:
            OnInitDialog(dialog, lParam);
            return TRUE;
        case WM_COMMAND:
            OnCommand(dialog, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        // Out of memory while building a text. A dialog that could not be set up shows boxes that
        // say nothing of the stored choices, and its OK would save and apply them: it ends as
        // Cancel does, silent or not. Any other message counts as handled, nothing more.
        if (message == WM_INITDIALOG)
            OnCancel(dialog);
        return TRUE;
    }
}

} // namespace

INT_PTR ShowSetupDialog(const Installation& installation) {
    // The dialog's note is a rich edit control: its class comes with the library, held while
    // the dialog is shown.
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    return DialogBoxParamW(ResourceModule(), SetupDialogName, nullptr, SetupDialogProc,
                           reinterpret_cast<LPARAM>(&installation));
}

} // namespace tolvik
