// Undoing on uninstall everything that setup registered.
#pragma once

#include "places/installation.h"

namespace tolvik {

// Releases the associations, removes the shell extensions, the application registration, the
// shortcuts of the installation, the file types and the user's settings, and (unless -msi was
// given) the application path in both registry views, each only while it names this
// installation's archiver (another edition's stays). The uninstall entry is not touched: it goes
// last (RemoveUninstallEntry), when nothing but what the self-removal script removes is left.
void RemoveRegistration(const Installation& installation);

} // namespace tolvik
