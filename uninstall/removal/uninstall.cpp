#include "removal/uninstall.h"

namespace tolvik {

void RunUninstall() {
    // The removal steps are not part of this build yet: uninstall mode changes nothing.
}

} // namespace tolvik
