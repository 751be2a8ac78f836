#include "program/dialog_common.h"

#include "localization/dialog_localization.h"
#include "system/help.h"

namespace tolvik {

bool HandleCommonDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM,
                               const wchar_t* dialogName, const wchar_t* helpTopic,
                               INT_PTR& result) noexcept {
    result = TRUE;
    switch (message) {
    case WM_SETFONT:
        // Sent before the controls are created: they then inherit the mirrored layout.
        SetDialogRtlLayout(dialog);
        return false;
    case WM_HELP:
        if (helpTopic != nullptr)
            ShowHelp(helpTopic);
        return true;
    case WM_INITDIALOG:
        if (dialogName != nullptr)
            LocalizeDialog(dialog, dialogName);
        return false;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDHELP && helpTopic != nullptr)
            ShowHelp(helpTopic);
        return false;
    default:
        return false;
    }
}

} // namespace tolvik
