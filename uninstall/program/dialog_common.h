// The message handling that every dialog of the program shares: the mirrored layout of
// right-to-left languages, the texts of the language file, and help on F1 and the Help button.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tolvik {

// Every dialog procedure calls this first, with its own template name ("SETUPDLG") and help
// topic (HelpTopicIntegrationSettings), either of which may be null for none:
//
//     INT_PTR result = 0;
//     if (HandleCommonDialogMessage(dialog, message, wParam, lParam, L"SETUPDLG",
//                                   HelpTopicIntegrationSettings, result))
//         return result;
//
// True when the message was fully handled: the procedure then returns result at once. result is
// set to TRUE for every message. Handled here:
//   WM_SETFONT     mirrors the dialog for a right-to-left language, before its controls are
//                  created (not reported as handled);
//   WM_INITDIALOG  applies the language file to the dialog before the dialog's own
//                  initialisation, so that texts the dialog sets itself win (not handled);
//   WM_HELP (F1)   opens the help topic, if any (handled, with or without a topic);
//   WM_COMMAND     with IDHELP opens the help topic, if any (not handled: the dialog sees the
//                  command too).
// The help opens as ShowDialogHelp does.
bool HandleCommonDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                               const wchar_t* dialogName, const wchar_t* helpTopic,
                               INT_PTR& result) noexcept;

// Opens the help at a topic (its contents when empty) for a dialog. Where the help viewer could
// not be started for the desktop's user, a message over the dialog names the help file to open by
// hand (ShowNotOpened).
void ShowDialogHelp(HWND dialog, std::wstring_view topic) noexcept;

// Tells the user where a target lies (a path or a web address) that Windows could not open for
// them, to open it by hand: this program never opens it with its own rights.
void ShowNotOpened(HWND dialog, std::wstring_view target);

// A path or an address as it is shown in a text: in a right-to-left language embedded as
// left-to-right text (U+202A ... U+202C), or its parts would be shown in reverse order; otherwise
// unchanged, so that a copied path holds no invisible characters.
std::wstring ShownPath(std::wstring_view path);

} // namespace tolvik
