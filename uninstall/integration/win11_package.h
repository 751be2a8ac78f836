// The Windows 11 context menu package: the archiver's entries in the new Explorer context menu
// come from "ZovExtPackage.msix", which the archiver's own "ZovExtInstaller.exe" installs and
// removes. Both lie beside the running program.
#pragma once

#include "places/installation.h"

#include <windows.h>

#include <string_view>

namespace tolvik {

inline constexpr std::wstring_view Win11PackageFile = L"ZovExtPackage.msix";
inline constexpr std::wstring_view Win11InstallerFile = L"ZovExtInstaller.exe";

// How long a removal run of the installer is waited for before the program goes on.
inline constexpr DWORD Win11RemoveWaitMs = 20000;

// Under HKEY_CURRENT_USER, key "Setup" of the product key: 1 once the package was meant to be
// installed, 0 once it was meant to be removed.
inline constexpr std::wstring_view NewContextMenuKey = L"Setup";
inline constexpr std::wstring_view NewContextMenuValue = L"NewContextMenu";

// The installer's arguments: "-install -extall", "-install" or "-Uninstall".
[[nodiscard]] std::wstring_view Win11InstallerParameters(bool install, bool extall) noexcept;

// Starts the installer by its full path (StartProgram) to install (install true; with "-extall"
// when extall is set) or remove the package, and records the intent in "NewContextMenu" whether
// or not the installer could be started. An install run is not waited for; a removal run is
// waited for up to Win11RemoveWaitMs. Does nothing when the shell integration is not allowed, or
// when the package or the installer is missing. The caller decides that this is Windows 11.
void ManageWin11Package(bool install, bool extall, const Installation& installation) noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Tests only: the removal wait in force instead of Win11RemoveWaitMs (0 puts that back), so that
// a case with an installer that never ends does not take twenty seconds.
void SetWin11RemoveWaitForTests(DWORD milliseconds) noexcept;
#endif

} // namespace tolvik
