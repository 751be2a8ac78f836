// Whether users other than administrators can change what lies in a folder, and making a folder
// admin-only the way Program Files is.
//
// A folder is admin-only when its owner and every entry of its access list that can add, change,
// delete or re-permit what is in it belong to SYSTEM, Administrators or TrustedInstaller, and no
// folder above it lets anyone else delete or rename it, or change its own access list. An entry
// for CREATOR OWNER is not counted: only a process that may create there becomes that owner.
#pragma once

#include "places/installation.h"
#include "support/handles.h"

#include <windows.h>

#include <string>

#ifdef TOLVIK_TEST_SEAMS
#include <optional>
#endif

namespace tolvik {

// The access list Program Files has, as security descriptor text: SYSTEM and Administrators full
// control, Users and app packages read and execute; owner Administrators; inherited by everything
// below, nothing inherited from above.
inline constexpr const wchar_t* kProgramFilesSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
    L"(A;OICI;0x1200a9;;;S-1-15-2-1)(A;OICI;0x1200a9;;;S-1-15-2-2)";

// The folder (an open handle) and every folder above its exact "\\?\" path, ending in "\".
[[nodiscard]] FolderTrust JudgeInstallationFolder(HANDLE folder,
                                                  const std::wstring& exactFolder) noexcept;

// Every file and folder inside the installation is owned by SYSTEM, Administrators or
// TrustedInstaller (what an elevated installer put there, not what a user put there) and, unless
// ownersOnly, grants no one else a write. Links are judged as themselves and never followed.
// False when any entry cannot be read, or when there are more than kMaxJudgedEntries.
inline constexpr size_t kMaxJudgedEntries = 100000;
[[nodiscard]] bool InstallationContentsAdminOnly(const Installation& installation,
                                                 bool ownersOnly) noexcept;

// Gives the installation folder the Program Files access list (kProgramFilesSddl), which the
// entries inside inherit, and judges it again. True when it is admin-only afterwards.
[[nodiscard]] bool MakeInstallationAdminOnly(Installation& installation) noexcept;

// Whether machine-wide handlers may point into the installation. Yes when the folder is admin-only
// already. Otherwise only when everything in it is an administrator's (put there by an elevated
// installer), the folder then takes the Program Files access list, and afterwards the folder and
// everything in it are admin-only. False: nothing may point at it.
[[nodiscard]] bool SecureInstallationForSetup(Installation& installation) noexcept;

// The file or folder open as handle (with READ_CONTROL), whose exact "\\?\" path is exactPath, is
// owned by the user of the process's token, as its own security descriptor says. An owner that is
// a group (Administrators, for what an elevated process made) is not the user. False when the owner
// cannot be read.
[[nodiscard]] bool OwnedByTokenUser(HANDLE handle, const std::wstring& exactPath) noexcept;

// A security descriptor built from SDDL text; invalid when the text is refused.
UniqueLocalMem DescriptorFromSddl(const wchar_t* sddl) noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Test builds only. Wine stores no access list set on an existing file and reads every one back
// the same way, with the user's account where Windows has Administrators. A test states the
// security of the paths it needs instead: "path>SDDL" entries separated by "|" (exact "\\?\"
// paths, a folder's without its trailing backslash), read from the environment variable
// TOLVIK_TEST_FOLDER_SECURITY at first use or set here; a stated path that is made admin-only
// takes the new descriptor. adminSid names the account that Wine shows in the place of
// Administrators (environment variable TOLVIK_TEST_ADMIN_SID; by default the token's own user,
// as Wine reads Administrators back). nullopt for both: the defaults.
void SetFolderSecurityForTests(std::optional<std::wstring> stated,
                               std::optional<std::wstring> adminSid);
#endif

} // namespace tolvik
