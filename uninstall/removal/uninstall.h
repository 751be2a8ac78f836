// Uninstall mode.
#pragma once

namespace tolvik {

// Removes the integration, the registry keys and the installed files, then the program itself.
void RunUninstall();

} // namespace tolvik
