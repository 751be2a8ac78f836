// The program's start-up, mode dispatch and the user-interface resources the dialogs share.
#pragma once

#include <windows.h>

#include <string_view>

namespace tolvik {

// Process-wide values created on the GUI thread before any dialog opens.
struct ProgramState {
    // Setup mode: 1 when the setup dialog was cancelled or could not open, else 0. Uninstall mode:
    // what RunUninstall returns (removal/uninstall.h).
    int ExitCode = 0;
    HICON ProgramIcon = nullptr; // "ZOVICON", or none
    HFONT HeadingFont = nullptr; // bold heading font, or none
};

ProgramState& Program();

// Takes the current directory out of the DLL search order, and limits implicit loads to the
// system folder where Windows supports it. Loads by full path keep working.
void HardenDllSearch();

// The screen's vertical logical pixels per inch, 0 when it cannot be read (retried next call).
int GetScreenDpiY();

// Character height of the 9-point heading font at a vertical resolution (0 gives 0).
int HeadingFontHeight(int dpiY);

// The program icon "ZOVICON" from the language module, else from the executable; null if none.
HICON LoadProgramIcon();

} // namespace tolvik
