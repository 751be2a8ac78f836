#include "setup/setup_persistence.h"

#include "integration/associations.h"
#include "program/messages.h"
#include "resources/setup_dialog_ids.h"
#include "model/association_groups.h"
#include "storage/registry.h"
#include "system/windows_version.h"

#include <array>

namespace tolvik {

namespace {

constexpr std::wstring_view SetupKey = L"Setup";
constexpr std::wstring_view LinksKey = L"Setup\\Links";
constexpr std::wstring_view AssociationValue = L"Set";
constexpr std::wstring_view NewContextMenuValue = L"NewContextMenu";

// Association groups with a rule of their own on loading.
constexpr std::size_t JarGroup = 11;
constexpr std::size_t IsoGroup = 12;

// A choice other than the associations: where it is stored and which check box shows it.
struct StoredChoice {
    bool SetupOptions::*field;
    std::wstring_view key;
    std::wstring_view value;
    int checkBoxId;
    DWORD defaultValue; // CascadedMenu: the default off Windows 11 (see DefaultOf)
};

// In the order in which they are saved.
constexpr std::array<StoredChoice, 7> StoredChoices{{
    {&SetupOptions::Desktop, LinksKey, L"Desktop", IDC_LINKDESKTOP, 0},
    {&SetupOptions::StartMenu, LinksKey, L"StartMenu", IDC_LINKSTARTMENU, 0},
    {&SetupOptions::Programs, LinksKey, L"Programs", IDC_LINKPROGRAMS, 1},
    {&SetupOptions::ShellExt, SetupKey, L"ShellExt", IDC_SHELLEXT, 1},
    {&SetupOptions::CascadedMenu, SetupKey, L"CascadedMenu", IDC_SHELLCASCADED, 0},
    {&SetupOptions::MenuIcons, SetupKey, L"MenuIcons", IDC_SHELLICONS, 1},
    {&SetupOptions::LegacyMenu, SetupKey, L"LegacyMenu", IDC_SHELLLEGACYMENU, 0},
}};

// The value a missing choice loads as: the cascaded menu is on by default on Windows 11, where
// the system's own context menu shows the archiver's commands in a submenu as well.
DWORD DefaultOf(const StoredChoice& choice) {
    if (choice.field == &SetupOptions::CascadedMenu && IsWindows11())
        return 1;
    return choice.defaultValue;
}

bool IsChecked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) != BST_UNCHECKED;
}

void Check(HWND dialog, int id, bool on) {
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

} // namespace

std::wstring SetupGroupKey(std::wstring_view keyExtension) {
    std::wstring key(SetupKey);
    key += L'\\';
    key += keyExtension;
    return key;
}

bool ExtensionHasOwner(std::wstring_view extension) noexcept {
    std::array<wchar_t, ExtensionOwnerBufferSize> owner{};
    if (GetRegStringBuf(HKEY_CLASSES_ROOT, extension, L"", owner, L""))
        return owner[0] != L'\0';
    // Not read: either there is no value, or it does not fit the buffer. A value longer than
    // the buffer names an owner all the same.
    constexpr DWORD bufferBytes = ExtensionOwnerBufferSize * sizeof(wchar_t);
    return GetRegValueSize(HKEY_CLASSES_ROOT, extension, L"") >= bufferBytes;
}

void LoadSetupOptions(SetupOptions& options) {
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        options.Associate[i] = GetRegNumber(SetupGroupKey(AssociationGroups[i].keyExtension),
                                            AssociationValue, 1) != 0;

    // ".jar" and ".iso" are rarely archives to the user: taken only when the archiver has them
    // already, and ".iso" also when no other program claims it.
    for (std::size_t i : {JarGroup, IsoGroup}) {
        const std::wstring_view extension = AssociationGroups[i].keyExtension;
        if (IsOurAssociation(extension))
            continue;
        if (i == JarGroup || ExtensionHasOwner(extension))
            options.Associate[i] = false;
    }

    for (const StoredChoice& choice : StoredChoices)
        options.*choice.field = GetRegNumber(choice.key, choice.value, DefaultOf(choice)) != 0;
    options.Reserved2 = false;
    options.ExtAll = false;

    // The Windows 11 context menu shows one submenu anyway; the cascaded classic menu matches it
    // until the context menu package has been installed and the user chose otherwise.
    if (IsWindows11() && GetRegNumber(SetupKey, NewContextMenuValue, 0) == 0)
        options.CascadedMenu = true;
}

void SaveSetupOptions(const SetupOptions& options) {
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        SetRegNumber(SetupGroupKey(AssociationGroups[i].keyExtension), AssociationValue,
                     options.Associate[i] ? 1 : 0);
    for (const StoredChoice& choice : StoredChoices)
        SetRegNumber(choice.key, choice.value, options.*choice.field ? 1 : 0);
}

void ReadSetupDialog(HWND dialog, SetupOptions& options) {
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        options.Associate[i] = IsChecked(dialog, AssociationGroups[i].checkBoxId);
    for (const StoredChoice& choice : StoredChoices)
        options.*choice.field = IsChecked(dialog, choice.checkBoxId);
    options.Reserved2 = false;
    options.ExtAll = false;
}

void ShowSetupOptions(HWND dialog, const SetupOptions& options) {
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        Check(dialog, AssociationGroups[i].checkBoxId, options.Associate[i]);
    for (const StoredChoice& choice : StoredChoices)
        Check(dialog, choice.checkBoxId, options.*choice.field);

    EnableItem(dialog, IDC_SHELLEXT, IntegrationAllowed());
    EnableItem(dialog, IDC_SHELLCASCADED, options.ShellExt);
    EnableItem(dialog, IDC_SHELLICONS, options.ShellExt);
    EnableItem(dialog, IDC_SHELLLEGACYMENU, options.ShellExt && IsWindows11());
}

void ToggleAllAssociations(HWND dialog) {
    bool anyUnchecked = false;
    for (int id = IdcFirstAssociation; id <= IdcLastAssociation && !anyUnchecked; ++id)
        anyUnchecked = GetDlgItem(dialog, id) != nullptr && !IsChecked(dialog, id);
    for (int id = IdcFirstAssociation; id <= IdcLastAssociation; ++id)
        Check(dialog, id, anyUnchecked);
}

} // namespace tolvik
