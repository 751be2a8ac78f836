#include "integration/integration.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "integration/associations.h"
#include "integration/shell_extension.h"
#include "integration/shortcuts.h"
#include "integration/win11_package.h"
#include "places/installation.h"
#include "storage/registry.h"
#include "system/windows_version.h"

namespace tolvik {

bool RegisterAppPath(const Installation& installation) {
    const std::wstring program = installation.File(ArchiverExeName);
    const std::wstring& folder = installation.folder;

    if (SetRegString(HKEY_LOCAL_MACHINE, AppPathsKey, L"", program) == ERROR_ACCESS_DENIED)
        return false;
    SetRegString(HKEY_LOCAL_MACHINE, L"", L"exe64", program);
    SetRegString(HKEY_LOCAL_MACHINE, AppPathsKey, L"Path", folder);
    {
        RegView32Scope view32;
        SetRegString(HKEY_LOCAL_MACHINE, AppPathsKey, L"", program);
        SetRegString(HKEY_LOCAL_MACHINE, AppPathsKey, L"Path", folder);
    }
    return true;
}

namespace {

bool ApplySteps(const SetupOptions& options, const Installation& installation) {
    if (options.ShellExt && IsWindows11())
        ManageWin11Package(true, options.ExtAll, installation);
    if (!RegisterAppPath(installation))
        return false;
    RegisterShellIntegration(false, options, installation);
    ApplyAssociations(options, installation);
    if (!RegisterProgIds(installation))
        return false;

    std::wstring icon;
    GetRegString(HKEY_CURRENT_USER, L"Interface\\Themes", L"ShellExtIcon", icon, L"");
    if (!icon.empty() && !FileExists(icon))
        icon.clear();
    UpdateShortcuts(installation, options, icon);
    return true;
}

} // namespace

bool ApplyIntegration(const SetupOptions& options, const Installation& installation) {
    const bool applied = ApplySteps(options, installation);
    // With a settings file, what was chosen and remembered is in the file from here on, not only
    // when the program ends: a kill, a crash or logging off while the completion dialog is open
    // loses nothing.
    SaveSettingsStore();
    return applied;
}

} // namespace tolvik
