// The message handling that every dialog of the program shares: the mirrored layout of
// right-to-left languages, the texts of the language file, and help on F1 and the Help button.
#pragma once

#include <windows.h>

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
bool HandleCommonDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                               const wchar_t* dialogName, const wchar_t* helpTopic,
                               INT_PTR& result) noexcept;

} // namespace tolvik
