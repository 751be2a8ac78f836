#include "removal/registration_cleanup.h"

#include "files/paths.h"
#include "integration/associations.h"
#include "integration/integration.h"
#include "integration/shell_extension.h"
#include "integration/shortcuts.h"
#include "program/options.h"
#include "model/setup_options.h"
#include "removal/kill_point.h"
#include "storage/registry.h"

#include <shlobj.h>

#include <string>

namespace tolvik {

namespace {

// Deletes the application path in the selected registry view while it names this installation's
// archiver. Another edition installed elsewhere (the 32-bit one) writes the same entry, and keeps
// it; Windows may keep that entry in one key for both views.
void RemoveAppPathIfOurs(const Installation& installation) {
    std::wstring program;
    if (GetRegString(HKEY_LOCAL_MACHINE, AppPathsKey, L"", program, L"") &&
        CompareNoCase(program, installation.File(ArchiverExeName)) == 0)
        DeleteRegKey(HKEY_LOCAL_MACHINE, AppPathsKey);
}

} // namespace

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
    RemoveAppPathIfOurs(installation);
    KillPoint(KillAfterAppPath);
    // Setup writes the application path into the 32-bit view as well: remove that one too, or
    // it would point at a deleted program.
    RegView32Scope view32;
    RemoveAppPathIfOurs(installation);
}

} // namespace tolvik
