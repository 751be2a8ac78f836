// The setup dialog and the completion dialog.
#pragma once

#include "places/installation.h"

#include <windows.h>

namespace tolvik {

// Runs the setup dialog "SETUPDLG". Returns non-zero when it ended with OK, 0 when it was
// cancelled (ExitCode is then 1) and -1 when it could not be shown.
INT_PTR ShowSetupDialog(const Installation& installation);

// Runs the completion dialog "DONEDLG".
void ShowDoneDialog(const Installation& installation);

} // namespace tolvik
