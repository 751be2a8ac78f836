// A folder of the elevated uninstaller's own, for a file that must not change between being
// written and being run: everything an ordinary process of the same user can write (the user's
// temporary folder, the TEMP and TMP variables, the product's settings) could otherwise swap the
// file for one of its own and have it run with the uninstaller's rights.
//
// The folder is made under the Windows folder's "Temp" in the one call that creates it, with a
// descriptor that admits SYSTEM and Administrators only and inherits nothing from its parent. Its
// name is random, and a name that is taken is never reused: whatever holds it belongs to someone
// else.
//
// Such a folder is never scheduled by name for deletion at the next restart: the name would be
// public in the registry, and anyone may make a folder of that name again before the restart.
// One that could not be removed at once (the interpreter still held the script in it) is left
// empty, and the next elevated run sweeps the empty ones that are provably ours.
//
// The Windows folder's "Temp" is the root of these places, trusted as it stands: every folder
// and file below it is made, written and removed through places.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/elevation.h"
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

// The Windows folder's "Temp" (GetSystemWindowsDirectoryW, which no environment variable
// changes), without a trailing backslash; empty when Windows cannot tell.
std::wstring MachineTempFolder();

// kPrivateFolderPrefix and kPrivateNameRandomBytes bytes from the system's random source in
// upper-case hex; empty when the random source fails.
std::wstring RandomPrivateFolderName();

// Creates the folder path (a full path: a parent taken as it stands and a name) with the private
// descriptor (kPrivateFolderSddl) in one call (CreateNewPlaceFolder). Returns the Windows error: 0
// when the folder was created, ERROR_ALREADY_EXISTS when anything at all already has that name (a
// folder, a file, a link); what is there is left untouched.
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

// True when name is a private folder's name: kPrivateFolderPrefix, then 2 * kPrivateNameRandomBytes
// upper-case hex digits, nothing else.
bool IsPrivateFolderName(std::wstring_view name) noexcept;

// True when the folder open as folder was made by an elevated run of this program, as far as its
// descriptor shows: owned by SYSTEM or Administrators, and a DACL that allows nobody but SYSTEM,
// Administrators and that owner. A folder any ordinary process made fails the owner check.
bool HasPrivateDescriptor(HANDLE folder) noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: Wine gives every file the calling user as its owner, whatever the descriptor
// asked for, so tests name the owner to accept besides SYSTEM and Administrators (a SID in text
// form). nullopt accepts those two only. A program started by a test takes it from the
// environment variable TOLVIK_TEST_PRIVATE_OWNER.
void SetPrivateOwnerForTests(std::optional<std::wstring> sid);
#endif

// Removes the empty private folders that an earlier elevated run left in parent (the Windows
// folder's "Temp", no trailing backslash): a folder goes only when its name is a private folder's
// (IsPrivateFolderName), it is a plain folder (no reparse point; it is opened without following
// one, and removed through that same handle, DeleteEmptyPlaceFolderIf) and its descriptor is a
// private one (HasPrivateDescriptor). A private folder that holds nothing but self-removal
// scripts written more than ten minutes ago (a run cut short between writing its script and
// starting it) has them deleted first. Anything else stays as it is. Returns how many folders
// were removed.
int SweepPrivateFolders(const std::wstring& parent) noexcept;

// Creates the file name in the private folder folder (no trailing backslash), which must not
// exist yet, with kPrivateFileSddl, and writes contents into it (WriteNewPlaceFile). False when
// it cannot; GetLastError tells why (ERROR_FILE_EXISTS for a name that is taken).
[[nodiscard]] bool WritePrivateFile(const std::wstring& folder, std::wstring_view name,
                                    std::string_view contents) noexcept;

} // namespace tolvik
