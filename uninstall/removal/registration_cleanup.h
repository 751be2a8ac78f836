// Undoing on uninstall everything that setup registered.
#pragma once

namespace tolvik {

// Releases the associations, removes the shell extensions, the application registration, the
// shortcuts, the file types and the user's settings, and (unless -msi was given) the uninstall
// entry and the application path in both registry views.
void RemoveRegistration();

} // namespace tolvik
