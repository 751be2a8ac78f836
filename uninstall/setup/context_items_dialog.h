// The context menu items dialog ("SETUPCONTEXTITEMS"): which commands the shell extension offers
// in Explorer's context menus, and which file name masks count as archives. The shell extension
// reads the values this dialog writes; the tables of model/context_menu_items.h are the one place
// that fixes their names and defaults.
#pragma once

#include "resources/dialog_ids.h"
#include "model/context_menu_items.h"

#include <windows.h>

#include <cstddef>

namespace tolvik {

// Key of the main items and the masks under the product key (HKEY_CURRENT_USER).
inline constexpr wchar_t MenuItemsKey[] = L"Setup\\MenuItems";
// Key of the Windows 11 top-level items.
inline constexpr wchar_t TopMenuItemsKey[] = L"Setup\\TopMenuItems";

// The archive masks: a string value under MenuItemsKey, at most MaxMaskLength characters.
inline constexpr wchar_t AlwaysArcValueName[] = L"AlwaysArc";
inline constexpr wchar_t AlwaysArcDefault[] = L"*.iso";
inline constexpr std::size_t MaxMaskLength = 1023;

// Runs the dialog modally, owned by owner. cascaded is the present state of the setup dialog's
// cascaded menu check box: the Windows 11 top-level list is offered only when it is off. OK writes
// every choice at once (and the portable settings file, when one is in use) and returns 1; Cancel
// writes nothing and returns 0; -1 when the dialog could not be created.
INT_PTR ShowContextItemsDialog(HWND owner, bool cascaded);

} // namespace tolvik
