// The setup choices in the registry and in the setup dialog's check boxes.
//
// Every value is a REG_DWORD under HKEY_CURRENT_USER, in keys relative to the product key
// Software\Tolvik (the settings store may answer instead of the registry). 1 is written for
// true and 0 for false; on reading, anything but 0 counts as true.
//
//   "Setup\<key extension>"  "Set"           Associate[i]  default 1 (".jar" and ".iso": below)
//   "Setup\Links"            "Desktop"       Desktop       default 0
//   "Setup\Links"            "StartMenu"     StartMenu     default 0
//   "Setup\Links"            "Programs"      Programs      default 1
//   "Setup"                  "ShellExt"      ShellExt      default 1
//   "Setup"                  "CascadedMenu"  CascadedMenu  default 1 on Windows 11, else 0
//   "Setup"                  "MenuIcons"     MenuIcons     default 1
//   "Setup"                  "LegacyMenu"    LegacyMenu    default 0
//
// "Setup" "NewContextMenu" belongs to the Windows 11 context menu package; it is only read here.
#pragma once

#include "model/setup_options.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvik {

// HKEY_CLASSES_ROOT\<extension>'s default value is read through a buffer of this many characters,
// terminator included, to see whether another program owns ".jar" or ".iso".
inline constexpr std::size_t ExtensionOwnerBufferSize = 80;

// The key of an association group's stored choice: "Setup\" + key extension.
[[nodiscard]] std::wstring SetupGroupKey(std::wstring_view keyExtension);

// True when HKEY_CLASSES_ROOT\<extension> has a default value that is not empty (a value too
// long for ExtensionOwnerBufferSize counts as not empty). It reads the merged view on purpose:
// what Explorer shows this user decides only what the setup dialog proposes.
[[nodiscard]] bool ExtensionHasOwner(std::wstring_view extension) noexcept;

// Fills every field from the registry, with the defaults above, and these rules:
//  - ".jar" and ".iso" are off when another program owns them (their HKEY_CLASSES_ROOT key has a
//    non-empty default value that is not ours); ".jar" is also off when nobody owns it; both
//    keep the stored choice while they open with the archiver;
//  - on Windows 11, CascadedMenu is on unless "NewContextMenu" is not 0;
//  - ExtAll and the reserved flags are false. Associate elements 18 and 19 are left as they are.
void LoadSetupOptions(SetupOptions& options);

// Writes every field of the table above; write failures are ignored. ExtAll, the reserved flags,
// Associate elements 18 and 19 and "NewContextMenu" are never written.
void SaveSetupOptions(const SetupOptions& options);

// Every field = whether its check box is checked (a missing box reads as unchecked); ExtAll and
// the reserved flags false.
void ReadSetupDialog(HWND dialog, SetupOptions& options);

// Checks the boxes 5101 to 5125 as the record says and sets which of them are enabled: shell
// integration only when the settings store allows it, cascaded menu and menu icons only with
// shell integration on, legacy menu only with shell integration on Windows 11. A disabled box
// keeps its check mark.
void ShowSetupOptions(HWND dialog, const SetupOptions& options);

// Checks all association check boxes when one of them (that exists) is unchecked, otherwise
// unchecks them all.
void ToggleAllAssociations(HWND dialog);

} // namespace tolvik
