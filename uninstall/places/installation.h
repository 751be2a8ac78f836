// The installation the program acts for: the folder its executable lies in, as Windows finally
// resolves it, opened once at start-up and held open for the whole run. Everything that names a
// file of the installation (the archiver, the shell extensions, the list, the language files,
// the settings file) takes it from this value; nothing asks for the module's folder again, and
// the current directory never stands for it.
#pragma once

#include "support/handles.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace tolvik {

// Whether users other than administrators can change what lies in a folder.
enum class FolderTrust {
    AdminOnly,     // owner and every entry that can write, delete or re-permit are SYSTEM,
                   // Administrators or TrustedInstaller, for the folder and every folder above it
    UsersCanWrite, // someone else can change the folder, its files, or a folder above it
    Unknown,       // the descriptors could not be read
};

struct Installation {
    // The folder's final path in its plain form, no trailing backslash ("C:\Program Files\Tolvik").
    std::wstring folder;
    // The same in its exact "\\?\" form, ending in a backslash: entries are reached through it.
    std::wstring exactFolder;
    // The executable's own file name ("Uninstall.exe").
    std::wstring programName;
    // The folder, held open without delete sharing, so it cannot be renamed or replaced while the
    // program runs.
    UniqueHandleKernel handle;
    FolderTrust trust = FolderTrust::Unknown;

    [[nodiscard]] bool Valid() const noexcept { return !folder.empty() && handle.Valid(); }
    // folder + "\" + name (plain form), for texts, registry values and command lines.
    [[nodiscard]] std::wstring File(std::wstring_view name) const;
    // exactFolder + name, for acting on the entry.
    [[nodiscard]] std::wstring ExactFile(std::wstring_view name) const;
    // The running executable: File(programName).
    [[nodiscard]] std::wstring ProgramPath() const { return File(programName); }
};

// The installation of the running executable. On failure out is not Valid().
[[nodiscard]] bool OpenInstallation(Installation& out) noexcept;

// The installation whose executable is programPath (a full path). Tests use it for a folder of
// their own; the program uses OpenInstallation.
[[nodiscard]] bool OpenInstallationOf(const std::wstring& programPath, Installation& out) noexcept;

} // namespace tolvik
