// Message boxes, formatted texts and one-line dialog item helpers.
#pragma once

#include "localization/format_text.h"

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tolvik {

// Shows a message box; with a right-to-left language the box reads right to left.
int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style);

void EnableItem(HWND dialog, int id, bool enable);
void HideItem(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::wstring& text);

} // namespace tolvik
