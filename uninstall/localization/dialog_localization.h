// Dialogs in the user's language: control texts, title and enlargement from the language file,
// and the mirrored layout of right-to-left languages.
//
// The language file addresses a dialog's texts as "$" dialog ":" key: the keys of
// LanguageNameTable for its controls, "CAPTION" for its title and "SIZE" for its enlargement, two
// percentages joined by an asterisk, the width first ("120*110").
#pragma once

#include <windows.h>

#include <cstddef>

namespace tolvik {

// Control texts and the title are fetched into this many units (terminator included); longer
// texts are cut to DialogTextSize - 1 units.
inline constexpr std::size_t DialogTextSize = 1024;
// The SIZE text is fetched into this many units.
inline constexpr std::size_t DialogScaleTextSize = 512;
// At most this many child windows of a dialog are moved and resized.
inline constexpr int MaxScaledChildren = 512;
// Class names are read into this many units.
inline constexpr std::size_t ClassNameSize = 256;

// Applies the language file to a dialog that has just been created (WM_INITDIALOG): the texts of
// its controls, its title, and with a valid SIZE entry its enlargement and that of every child.
// name is the dialog template's resource name ("SETUPDLG"); a null name does nothing. Windows
// calls that fail (a control the template lacks) are skipped.
void LocalizeDialog(HWND dialog, const wchar_t* name) noexcept;

// Reads "$" name ":SIZE" from the language file. True when it holds a valid scale: both numbers
// greater than 0 and not both 100. widthPercent and heightPercent receive the numbers read (also
// when the scale is not valid), or 0 and 0 when there is no entry or it has no asterisk.
bool GetDialogScale(const wchar_t* name, int& widthPercent, int& heightPercent) noexcept;

// The same rule applied to a SIZE text: each number is an optional minus sign and decimal digits,
// ending at the first other character (no blanks skipped; no digits reads as 0), accumulated in
// 64 bits and taken as a 32-bit signed integer. A null text counts as empty.
bool ParseDialogScale(const wchar_t* text, int& widthPercent, int& heightPercent) noexcept;

// With a right-to-left language, gives the window the mirrored layout (WS_EX_LAYOUTRTL).
// Called for a dialog before its controls exist, so that they are created mirrored too.
void SetDialogRtlLayout(HWND window) noexcept;

// With a right-to-left language, clears right-to-left reading (WS_EX_RTLREADING) of a control
// whose text must read left to right, such as file name masks.
void KeepLeftToRightReading(HWND window) noexcept;

// True when the window's class name is exactly "ComboBox".
bool IsComboBox(HWND window) noexcept;

} // namespace tolvik
