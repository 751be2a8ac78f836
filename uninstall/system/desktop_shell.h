// Opening a document, a program or a web address for the user who owns the desktop.
//
// This program runs elevated: whatever it started itself would run with its rights, and
// ShellExecuteW would choose the program by the user's own file types. So a file the user is to
// see or a program the user is to run is handed to the desktop's shell (Explorer, running as the
// desktop's user), and where that shell cannot take it nothing is started at all.
#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// Asks the desktop's shell to open target ("open", shown normally) with parameters (may be
// empty), starting in workingFolder (the installation folder; empty: the shell's choice). True when
// the shell took the request; false when it could not be reached or refused it, and then nothing
// was started. COM must be initialised on the calling thread.
[[nodiscard]] bool OpenForDesktopUser(const std::wstring& target, std::wstring_view parameters,
                                      const std::wstring& workingFolder) noexcept;

} // namespace tolvik
