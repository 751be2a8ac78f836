#include "program/messages.h"

#include "localization/strings.h"

#include <cwchar>
#include <vector>

namespace tolvik {

int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
    if (IsRightToLeft())
        style |= MB_RTLREADING | MB_RIGHT;
    return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

void EnableItem(HWND dialog, int id, bool enable) {
    EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

void HideItem(HWND dialog, int id) {
    ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
}

void SetItemText(HWND dialog, int id, const std::wstring& text) {
    SetDlgItemTextW(dialog, id, text.c_str());
}

} // namespace tolvik
