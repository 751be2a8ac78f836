// The context menu items: the values under "Setup\MenuItems" and "Setup\TopMenuItems" that the
// context menu items dialog shows and writes and the shell extension reads, with the default each
// one has while it is missing. Setup reads two of them ("NewZOV", "NewZIP") itself for the
// Explorer "New" menu, with the defaults of this table, so the dialog always shows what setup does.
#pragma once

#include "resources/dialog_ids.h"

#include <windows.h>

#include <string_view>

namespace tolvik {

// The "New" menu entries of the archiver's own format and of ZIP.
inline constexpr wchar_t NewZovItem[] = L"NewZOV";
inline constexpr wchar_t NewZipItem[] = L"NewZIP";

// One command of the context menu: a 32-bit number under "Setup\MenuItems", shown by a check box.
// hiddenWithTopItems: the check box is hidden while the Windows 11 top-level list is shown
// (the top-level list offers the same command); its value is still saved as loaded.
struct ContextMenuItem {
    const wchar_t* valueName;
    int controlId;
    DWORD defaultValue;
    bool hiddenWithTopItems;
};

// One Windows 11 top-level command: a 32-bit number under "Setup\TopMenuItems". Of adjacent rows
// with the same group, at most one is shown checked when the dialog opens. Groups are never -1.
struct TopContextMenuItem {
    const wchar_t* valueName;
    int controlId;
    DWORD defaultValue;
    int group;
};

inline constexpr int ExtractTopGroup = 1;
inline constexpr int AddTopGroup = 2;

// The usual extract and add commands are on out of the box; the rarer ones are off. Both "New"
// entries are on: setup makes them for the extensions it associates unless the user switched them
// off here.
inline constexpr ContextMenuItem ContextMenuItems[] = {
    {L"ExtrTo", IDC_CONTEXTEXTRACTTO, 1, true},   {L"ExtrHere", IDC_CONTEXTEXTRACTHERE, 1, true},
    {L"Extr", IDC_CONTEXTEXTRACT, 1, true},       {L"ExtrSep", IDC_CONTEXTEXTRACTSEPARATE, 0, true},
    {L"OpenSFX", IDC_CONTEXTOPENSFX, 1, false},   {L"OpenArc", IDC_CONTEXTOPENARC, 0, false},
    {L"AddTo", IDC_CONTEXTADD, 1, true},          {L"AddArc", IDC_CONTEXTADDARC, 1, true},
    {L"EmailArc", IDC_CONTEXTEMAILARC, 0, false}, {L"EmailOpt", IDC_CONTEXTEMAILARCOPT, 0, false},
    {L"Test", IDC_CONTEXTTEST, 0, false},         {L"Convert", IDC_CONTEXTCONVERT, 0, false},
    {NewZovItem, IDC_CONTEXTNEWZOV, 1, false},    {NewZipItem, IDC_CONTEXTNEWZIP, 1, false},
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

// The default of the main item valueName. Only names of the table are accepted: any other name
// does not compile.
consteval DWORD ContextMenuItemDefault(std::wstring_view valueName) {
    for (const ContextMenuItem& item : ContextMenuItems) {
        if (valueName == item.valueName)
            return item.defaultValue;
    }
    throw "not a context menu item";
}

} // namespace tolvik
