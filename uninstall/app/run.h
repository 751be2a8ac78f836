// The whole program: start-up, one mode, clean-up. The one room above all others: it knows the
// installation, the options and both modes, and hands each what it needs.
#pragma once

#include <windows.h>

namespace tolvik {

// Returns the process exit code.
int RunProgram(HINSTANCE instance);

} // namespace tolvik
