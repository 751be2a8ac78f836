#include "integration/win11_package.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/launch.h"

#include <string>

namespace tolvik {

namespace {

// The installer's command lines.
constexpr std::wstring_view InstallAllParameters = L"-install -extall";
constexpr std::wstring_view InstallParameters = L"-install";
constexpr std::wstring_view RemoveParameters = L"-Uninstall";

#ifdef TOLVIK_TEST_SEAMS
DWORD removeWaitForTests = 0;
#endif

DWORD RemoveWaitMs() noexcept {
#ifdef TOLVIK_TEST_SEAMS
    if (removeWaitForTests != 0)
        return removeWaitForTests;
#endif
    return Win11RemoveWaitMs;
}

void RunInstaller(const std::wstring& installer, bool install, bool extall) noexcept {
    // Started by its full path, never through the shell's file types, which a user's own
    // settings could point at another program. No error box of any kind: one that waits for a
    // click would stall an unattended setup or uninstall.
    UniqueHandleKernel process;
    if (StartProgram(installer, Win11InstallerParameters(install, extall), SW_SHOWNORMAL,
                     install ? nullptr : &process) != ERROR_SUCCESS)
        return;
    // Only a removal run is waited for.
    if (process)
        WaitForSingleObject(process.Get(), RemoveWaitMs());
}

void ManagePackage(bool install, bool extall, const Installation& installation) {
    if (!IntegrationAllowed())
        return;
    if (!FileExists(installation.ExactFile(Win11PackageFile)))
        return;
    std::wstring installer = installation.File(Win11InstallerFile);
    if (!FileExists(installer))
        return;
    RunInstaller(installer, install, extall);
    SetRegNumber(NewContextMenuKey, NewContextMenuValue, install ? 1 : 0);
}

} // namespace

std::wstring_view Win11InstallerParameters(bool install, bool extall) noexcept {
    if (!install)
        return RemoveParameters;
    return extall ? InstallAllParameters : InstallParameters;
}

#ifdef TOLVIK_TEST_SEAMS
void SetWin11RemoveWaitForTests(DWORD milliseconds) noexcept {
    removeWaitForTests = milliseconds;
}
#endif

void ManageWin11Package(bool install, bool extall, const Installation& installation) noexcept {
    try {
        ManagePackage(install, extall, installation);
    } catch (...) {
        // Out of memory for a path: the package is left as it is, like any other failure here.
    }
}

} // namespace tolvik
