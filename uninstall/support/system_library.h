// Loading a system DLL by its full path in the system folder, never by a bare name that the
// DLL search would look for beside the executable first.
#pragma once

#include <windows.h>

#include <string_view>

namespace tolvik {

// Loads a library from the system folder by its full path; null on failure (a name with a folder
// part is refused).
HMODULE LoadSystemLibrary(std::wstring_view name);

} // namespace tolvik
