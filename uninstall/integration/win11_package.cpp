#include "integration/win11_package.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "storage/registry.h"
#include "support/handles.h"

#include <shellapi.h>

#include <string>

namespace tolvik {

namespace {

// The installer's command lines.
constexpr const wchar_t* InstallAllParameters = L"-install -extall";
constexpr const wchar_t* InstallParameters = L"-install";
constexpr const wchar_t* RemoveParameters = L"-Uninstall";

static_assert(sizeof(void*) != 8 || sizeof(SHELLEXECUTEINFOW) == 112);

const wchar_t* InstallerParameters(bool install, bool extall) noexcept {
    if (!install)
        return RemoveParameters;
    return extall ? InstallAllParameters : InstallParameters;
}

void RunInstaller(const std::wstring& installer, bool install, bool extall) noexcept {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's own: one that waits for a click would stall an unattended
    // setup or uninstall.
    info.fMask = SEE_MASK_FLAG_NO_UI | (install ? 0 : SEE_MASK_NOCLOSEPROCESS);
    info.lpFile = installer.c_str();
    info.lpParameters = InstallerParameters(install, extall);
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return;
    UniqueHandleKernel process(info.hProcess); // only a removal run asks for it
    if (process)
        WaitForSingleObject(process.Get(), Win11RemoveWaitMs);
}

void ManagePackage(bool install, bool extall) {
    if (!IntegrationAllowed())
        return;
    if (!FileExists(GetModuleFolderFile(Win11PackageFile)))
        return;
    std::wstring installer = GetModuleFolderFile(Win11InstallerFile);
    if (!FileExists(installer))
        return;
    RunInstaller(installer, install, extall);
    SetRegNumber(NewContextMenuKey, NewContextMenuValue, install ? 1 : 0);
}

} // namespace

void ManageWin11Package(bool install, bool extall) noexcept {
    try {
        ManagePackage(install, extall);
    } catch (...) {
        // Out of memory for a path: the package is left as it is, like any other failure here.
    }
}

} // namespace tolvik
