// A folder of the elevated uninstaller's own, for a file that must not change between being
// written and being run: everything an ordinary process of the same user can write (the user's
// temporary folder, the TEMP and TMP variables, the product's settings) could otherwise swap the
// file for one of its own and have it run with the uninstaller's rights.
//
// The folder is made under the Windows folder's "Temp" in the one call that creates it, with a
// descriptor that admits SYSTEM and Administrators only and inherits nothing from its parent. Its
// name is random, and a name that is taken is never reused: whatever holds it belongs to someone
// else.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/handles.h"

namespace tolvik {

// Full access for SYSTEM and Administrators, passed on to everything created inside; the "P"
// keeps the parent's entries out.
inline constexpr wchar_t kPrivateFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The same for a file made inside the folder, given explicitly rather than left to inheritance.
inline constexpr wchar_t kPrivateFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// A private folder's name: this prefix, then kPrivateNameRandomBytes random bytes in hex.
inline constexpr std::wstring_view kPrivateFolderPrefix = L"Tolvik-";
inline constexpr std::size_t kPrivateNameRandomBytes = 16;
// Names tried, each new, while every one is taken already.
inline constexpr int kPrivateFolderTries = 8;

// True when the process token says the process runs elevated (TokenElevation); also true when
// the token cannot be asked, so that a doubt never sends a file where the user can change it.
bool IsProcessElevated() noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: every Wine process runs elevated, so tests state the answer. nullopt asks
// the token again.
void SetElevationOverrideForTests(std::optional<bool> elevated);
#endif

// The Windows folder's "Temp" (GetSystemWindowsDirectoryW, which no environment variable
// changes), without a trailing backslash; empty when Windows cannot tell.
std::wstring MachineTempFolder();

// kPrivateFolderPrefix and kPrivateNameRandomBytes bytes from the system's random source in
// upper-case hex; empty when the random source fails.
std::wstring RandomPrivateFolderName();

// Creates the folder path with the private descriptor (kPrivateFolderSddl) in one call. Returns
// the Windows error: 0 when the folder was created, ERROR_ALREADY_EXISTS when anything at all
// already has that name (a folder, a file, a link); what is there is left untouched.
[[nodiscard]] DWORD CreatePrivateFolderAt(const std::wstring& path) noexcept;

// Creates a private folder under parent (no trailing backslash) named by nextName, which gives a
// new name at each call (empty when it cannot). A taken name is never reused: the next one is
// tried, kPrivateFolderTries in all. out: the new folder's path, empty on failure. Returns the
// Windows error of the last try (0 on success).
[[nodiscard]] DWORD CreatePrivateFolder(const std::wstring& parent,
                                        const std::function<std::wstring()>& nextName,
                                        std::wstring& out);

// Opens path as a folder without following a reparse point, for reading attributes only, and
// shared for reading and writing but not for deletion: while the handle is open the folder can
// be neither renamed nor removed. Invalid unless path is a plain folder, not a reparse point
// (a junction or a symbolic link), as both the handle and the path report it.
UniqueHandleKernel OpenPlainFolder(const std::wstring& path) noexcept;

// Creates the file path, which must not exist yet (CREATE_NEW), with kPrivateFileSddl, for
// writing only and shared with nobody. Invalid when it cannot; GetLastError tells why.
UniqueHandleKernel CreatePrivateFile(const std::wstring& path) noexcept;

} // namespace tolvik
