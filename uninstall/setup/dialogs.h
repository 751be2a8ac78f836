// The setup dialog and the completion dialog.
#pragma once

#include <windows.h>

namespace tolvik {

// Runs the setup dialog "SETUPDLG". Returns non-zero when it ended with OK, 0 when it was
// cancelled (ExitCode is then 1) and -1 when it could not be shown.
INT_PTR ShowSetupDialog();

// Runs the completion dialog "DONEDLG".
void ShowDoneDialog();

} // namespace tolvik
