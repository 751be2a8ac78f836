#include "setup/dialogs.h"

#include "localization/strings.h"

namespace tolvik {

namespace {

// The dialog template is not part of this build yet: DialogBoxParamW then fails with -1 and the
// procedure below never runs.
INT_PTR CALLBACK DoneDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

} // namespace

void ShowDoneDialog() {
    DialogBoxParamW(ResourceModule(), L"DONEDLG", nullptr, DoneDialogProc, 0);
}

} // namespace tolvik
