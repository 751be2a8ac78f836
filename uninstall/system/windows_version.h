// Which Windows this is: the version as one number, and whether it is Windows 11.
// Both answers are worked out once per process and then kept.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace tolvik {

// major * 256 + minor (0x0A00 for Windows 10 and 11); 0x0501 for a non-NT platform.
DWORD GetWindowsVersion();

// True on Windows 11 and later: major version above 10, or 10 with build 22000 or later whose
// WMI name does not say "Windows 10". Starts COM on the calling thread when it asks WMI (UseCom).
bool IsWindows11();

// True when the operating system's name, as WMI gives it, contains "Windows 10". Every WMI
// failure gives false.
bool WmiSaysWindows10();

// The decision of IsWindows11 for given version facts; wmiSaysWindows10 is asked only for
// major version 10 with a build of 22000 or more.
bool IsWindows11Version(DWORD major, DWORD build, const std::function<bool()>& wmiSaysWindows10);

// The "Name" of Win32_OperatingSystem; nullopt when WMI cannot answer.
std::optional<std::wstring> QueryWmiOsName();

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: Wine cannot report Windows 11, so tests can state the version facts and the
// WMI name. Also taken from the environment at first use: TOLVIK_TEST_OS_VERSION ("10.0.22631"),
// TOLVIK_TEST_WMI_NAME (a name, or "!" for a WMI failure).
struct VersionOverride {
    std::optional<DWORD> major, minor, build;
    std::optional<std::wstring> wmiName; // "!" makes the WMI query fail
};
void SetVersionOverrideForTests(const VersionOverride& value);
// Forgets the cached answers and the override; counts WMI queries from zero again.
void ResetVersionCachesForTests();
int WmiQueryCountForTests();
#endif

} // namespace tolvik
