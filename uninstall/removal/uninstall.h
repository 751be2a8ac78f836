// Uninstall mode.
#pragma once

#include "places/installation.h"

#include <windows.h>

namespace tolvik {

// Exit codes of uninstall mode, as deployment tools read them.
inline constexpr int UninstallDone = ERROR_SUCCESS;                              // 0
inline constexpr int UninstallDoneRestartNeeded = ERROR_SUCCESS_REBOOT_REQUIRED; // 3010
inline constexpr int UninstallDeclined = ERROR_INSTALL_USEREXIT;                 // 1602
inline constexpr int UninstallFailed = ERROR_INSTALL_FAILURE;                    // 1603

// Removes the integration, the registry keys and the installed files, then the program itself.
// The order lets a rerun finish a run that was cut short at any point: the uninstall entry (and
// with it "QuietUninstallString") goes only after the listed files, and "Uninstall.lst" only
// with the program itself, through the self-removal script.
// Returns UninstallDone; UninstallDoneRestartNeeded when listed files are left for the next
// restart; UninstallDeclined when the user said No; UninstallFailed, with nothing changed, when
// the installation folder could not be made current or the list could not be read whole. With
// -msi (no files deleted) UninstallDone.
[[nodiscard]] int RunUninstall(const Installation& installation);

} // namespace tolvik
