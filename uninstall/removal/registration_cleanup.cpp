#include "removal/registration_cleanup.h"

#include "integration/associations.h"
#include "integration/integration.h"
#include "integration/shell_extension.h"
#include "integration/shortcuts.h"
#include "program/options.h"
#include "model/setup_options.h"
#include "removal/kill_point.h"
#include "storage/registry.h"

#include <shlobj.h>

namespace tolvik {

void RemoveRegistration(const Installation& installation) {
    const SetupOptions none;
    ApplyAssociations(none, installation);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
    KillPoint(KillAfterAssociations);
    RegisterShellIntegration(true, none, installation);
    KillPoint(KillAfterShellIntegration);
    UpdateShortcuts(installation, none, L"");
    KillPoint(KillAfterShortcuts);

    // The file types are the machine's classes: the user's own classes of the same names are the
    // user's, and stay.
    for (const wchar_t* key : {L"Tolvik", L"Tolvik.ZIP", L"Tolvik.REV", L".rev"})
        DeleteRegTree(HKEY_LOCAL_MACHINE, ClassesKey(key));
    KillPoint(KillAfterFileTypes);
    DeleteRegTree(HKEY_CURRENT_USER, L"");
    KillPoint(KillAfterUserSettings);

    if (Options().MsiOption)
        return;
    // The uninstall entry stays: RunUninstall removes it once the files are gone.
    DeleteRegKey(HKEY_LOCAL_MACHINE, AppPathsKey);
    KillPoint(KillAfterAppPath);
    // Setup writes the application path into the 32-bit view as well: remove that one too, or
    // it would point at a deleted program.
    RegView32Scope view32;
    DeleteRegKey(HKEY_LOCAL_MACHINE, AppPathsKey);
}

} // namespace tolvik
