#include "setup/context_items_dialog.h"

#include "localization/dialog_localization.h"
#include "localization/strings.h"
#include "program/dialog_common.h"
#include "program/messages.h"
#include "storage/registry.h"
#include "system/help.h"
#include "system/windows_version.h"

#include <array>

namespace tolvik {

namespace {

// No group yet: the load of the top-level items starts with it.
constexpr int NoGroup = -1;

// Set each time the dialog opens: true when the Windows 11 top-level list is not offered, so
// that OK leaves its stored values alone.
bool TopItemsHidden = true;

void LoadItems(HWND dialog, bool cascaded) {
    TopItemsHidden = true;
    if (!cascaded && IsWindows11()) {
        TopItemsHidden = false;
        for (const ContextMenuItem& item : ContextMenuItems) {
            if (item.hiddenWithTopItems)
                HideItem(dialog, item.controlId);
        }
        int lastGroup = NoGroup;
        for (const TopContextMenuItem& item : TopContextMenuItems) {
            // A later row of a group whose earlier row is on keeps the template's state.
            if (item.group == lastGroup)
                continue;
            const DWORD value = GetRegNumber(TopMenuItemsKey, item.valueName, item.defaultValue);
            CheckDlgButton(dialog, item.controlId, value != 0 ? BST_CHECKED : BST_UNCHECKED);
            if (value != 0)
                lastGroup = item.group;
        }
    } else {
        for (const TopContextMenuItem& item : TopContextMenuItems)
            HideItem(dialog, item.controlId);
    }

    // The stored number is the check state itself; the button limits it to the states it has.
    for (const ContextMenuItem& item : ContextMenuItems)
        CheckDlgButton(dialog, item.controlId,
                       GetRegNumber(MenuItemsKey, item.valueName, item.defaultValue));

    // A stored text longer than the field is shown cut, not replaced by the default: read whole,
    // then cut, so that OK cannot trade the user's masks for "*.iso".
    std::wstring masks;
    GetRegString(MenuItemsKey, AlwaysArcValueName, masks, AlwaysArcDefault);
    if (masks.size() > MaxMaskLength)
        masks.resize(MaxMaskLength);
    const HWND edit = GetDlgItem(dialog, IDC_CONTEXTALWAYSARC);
    SendMessageW(edit, EM_LIMITTEXT, MaxMaskLength, 0);
    SetWindowTextW(edit, masks.c_str());
    // File name masks read left to right in a mirrored dialog too.
    KeepLeftToRightReading(edit);
}

void SaveItems(HWND dialog) noexcept {
    // Hidden check boxes are saved too, with the state they were loaded with.
    for (const ContextMenuItem& item : ContextMenuItems)
        SetRegNumber(MenuItemsKey, item.valueName, IsDlgButtonChecked(dialog, item.controlId));
    if (!TopItemsHidden) {
        for (const TopContextMenuItem& item : TopContextMenuItems)
            SetRegNumber(TopMenuItemsKey, item.valueName,
                         IsDlgButtonChecked(dialog, item.controlId));
    }
    // Longer texts are cut to MaxMaskLength characters by the buffer.
    std::array<wchar_t, MaxMaskLength + 1> masks{};
    GetDlgItemTextW(dialog, IDC_CONTEXTALWAYSARC, masks.data(), static_cast<int>(masks.size()));
    SetRegString(MenuItemsKey, AlwaysArcValueName, masks.data());
    SaveSettingsStore();
}

INT_PTR CALLBACK ContextItemsDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (HandleCommonDialogMessage(dialog, message, wParam, lParam, L"SETUPCONTEXTITEMS",
                                  HelpTopicContextItems, result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        try {
            LoadItems(dialog, lParam != 0);
        } catch (...) {
            // Out of memory while loading the items: the boxes would show the template's states,
            // and OK would save those. The dialog ends as Cancel does, nothing saved.
            EndDialog(dialog, 0);
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            SaveItems(dialog);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR ShowContextItemsDialog(HWND owner, bool cascaded) {
    return DialogBoxParamW(ResourceModule(), L"SETUPCONTEXTITEMS", owner, ContextItemsDialogProc,
                           cascaded ? 1 : 0);
}

} // namespace tolvik
