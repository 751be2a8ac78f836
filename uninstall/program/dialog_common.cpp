#include "program/dialog_common.h"

#include "localization/dialog_localization.h"
#include "localization/strings.h"
#include "program/messages.h"
#include "resources/resource.h"
#include "system/help.h"

namespace tolvik {

std::wstring ShownPath(std::wstring_view path) {
    if (!IsRightToLeft())
        return std::wstring(path);
    std::wstring shown;
    shown.reserve(path.size() + 2);
    shown += L'\x202A';
    shown += path;
    shown += L'\x202C';
    return shown;
}

void ShowNotOpened(HWND dialog, std::wstring_view target) {
    ShowMessage(dialog, FormatString(IDS_OPENITYOURSELF, {std::wstring_view(ShownPath(target))}),
                LookupString(IDS_UNINSTTITLE), MB_OK | MB_ICONINFORMATION);
}

void ShowDialogHelp(HWND dialog, std::wstring_view topic) noexcept {
    try {
        std::wstring unopened;
        ShowHelp(topic, &unopened);
        if (!unopened.empty())
            ShowNotOpened(dialog, unopened);
    } catch (...) {
        // Out of memory for the message: the help simply did not open.
    }
}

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
            ShowDialogHelp(dialog, helpTopic);
        return true;
    case WM_INITDIALOG:
        if (dialogName != nullptr)
            LocalizeDialog(dialog, dialogName);
        return false;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDHELP && helpTopic != nullptr)
            ShowDialogHelp(dialog, helpTopic);
        return false;
    default:
        return false;
    }
}

} // namespace tolvik
