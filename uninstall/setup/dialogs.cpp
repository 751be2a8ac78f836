#include "setup/dialogs.h"

#include "localization/strings.h"

namespace tolvik {

namespace {

// The dialog templates are not part of this build yet: DialogBoxParamW then fails with -1 and
// the procedures below never run.
INT_PTR CALLBACK SetupDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
INT_PTR CALLBACK DoneDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

} // namespace

INT_PTR ShowSetupDialog() {
    return DialogBoxParamW(ResourceModule(), L"SETUPDLG", nullptr, SetupDialogProc, 0);
}

void ShowDoneDialog() {
    DialogBoxParamW(ResourceModule(), L"DONEDLG", nullptr, DoneDialogProc, 0);
}

} // namespace tolvik
