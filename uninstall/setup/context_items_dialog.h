// The context menu items dialog ("SETUPCONTEXTITEMS"): which commands the shell extension offers
// in Explorer's context menus, and which file name masks count as archives. The shell extension
// reads the values this dialog writes; the tables below are the one place that fixes their names
// and defaults.
#pragma once

#include "resources/dialog_ids.h"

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

// One command of the context menu: a 32-bit number under MenuItemsKey, shown by a check box.
// hiddenWithTopItems: the check box is hidden while the Windows 11 top-level list is shown
// (the top-level list offers the same command); its value is still saved as loaded.
struct ContextMenuItem {
    const wchar_t* valueName;
    int controlId;
    DWORD defaultValue;
    bool hiddenWithTopItems;
};

// One Windows 11 top-level command: a 32-bit number under TopMenuItemsKey. Of adjacent rows with
// the same group, at most one is shown checked when the dialog opens. Groups are never -1.
struct TopContextMenuItem {
    const wchar_t* valueName;
    int controlId;
    DWORD defaultValue;
    int group;
};

inline constexpr int ExtractTopGroup = 1;
inline constexpr int AddTopGroup = 2;

// The usual extract and add commands are on out of the box; the rarer ones are off.
inline constexpr ContextMenuItem ContextMenuItems[] = {
    {L"ExtrTo", IDC_CONTEXTEXTRACTTO, 1, true},   {L"ExtrHere", IDC_CONTEXTEXTRACTHERE, 1, true},
    {L"Extr", IDC_CONTEXTEXTRACT, 1, true},       {L"ExtrSep", IDC_CONTEXTEXTRACTSEPARATE, 0, true},
    {L"OpenSFX", IDC_CONTEXTOPENSFX, 1, false},   {L"OpenArc", IDC_CONTEXTOPENARC, 0, false},
    {L"AddTo", IDC_CONTEXTADD, 1, true},          {L"AddArc", IDC_CONTEXTADDARC, 1, true},
    {L"EmailArc", IDC_CONTEXTEMAILARC, 0, false}, {L"EmailOpt", IDC_CONTEXTEMAILARCOPT, 0, false},
    {L"Test", IDC_CONTEXTTEST, 0, false},         {L"Convert", IDC_CONTEXTCONVERT, 0, false},
    {L"NewZOV", IDC_CONTEXTNEWZOV, 1, false},     {L"NewZIP", IDC_CONTEXTNEWZIP, 0, false},
    {L"DragAdd", IDC_CONTEXTDRAGADD, 1, false},   {L"DragExtr", IDC_CONTEXTDRAGEXTRACT, 1, false},
    {L"SFXLocal", IDC_CONTEXTSFXLOCAL, 1, false}, {L"SFXNetwork", IDC_CONTEXTSFXNETWORK, 0, false},
    {L"SFXOther", IDC_CONTEXTSFXOTHER, 1, false},
};

// Value names pair each row with the main item of the same command.
inline constexpr TopContextMenuItem TopContextMenuItems[] = {
    {L"Extr", IDC_CONTEXTTOPEXTRACT, 0, ExtractTopGroup},
    {L"ExtrTo", IDC_CONTEXTTOPEXTRACTTO, 1, ExtractTopGroup},
    {L"ExtrHere", IDC_CONTEXTTOPEXTRACTHERE, 0, ExtractTopGroup},
    {L"ExtrSep", IDC_CONTEXTTOPEXTRACTSEPARATE, 0, ExtractTopGroup},
    {L"AddArc", IDC_CONTEXTTOPADDARC, 1, AddTopGroup},
    {L"AddTo", IDC_CONTEXTTOPADD, 0, AddTopGroup},
};

// Runs the dialog modally, owned by owner. cascaded is the present state of the setup dialog's
// cascaded menu check box: the Windows 11 top-level list is offered only when it is off. OK writes
// every choice at once (and the portable settings file, when one is in use) and returns 1; Cancel
// writes nothing and returns 0; -1 when the dialog could not be created.
INT_PTR ShowContextItemsDialog(HWND owner, bool cascaded);

} // namespace tolvik
