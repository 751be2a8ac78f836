// Loading a system DLL by its full path in the system folder, never by a bare name that the
// DLL search would look for beside the executable first.
#pragma once

#include <windows.h>

#include <string_view>

namespace tolvik {

// Loads a library from the system folder by its full path; null on failure (a name with a folder
// part is refused).
HMODULE LoadSystemLibrary(std::wstring_view name);

// The functions of userenv.dll that the program uses. userenv.dll is not one of Windows' known
// libraries, so the program never imports it: a copy beside the executable would be loaded
// instead, into an elevated process. It is loaded here, by its full path in the system folder,
// on first use, and kept. Each fails (FALSE, ERROR_PROC_NOT_FOUND) when it cannot be loaded.
BOOL SystemGetUserProfileDirectory(HANDLE token, LPWSTR folder, LPDWORD size) noexcept;
BOOL SystemCreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) noexcept;
BOOL SystemDestroyEnvironmentBlock(LPVOID environment) noexcept;

} // namespace tolvik
