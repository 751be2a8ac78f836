// The archiver's entry in Windows' list of installed programs.
#pragma once

#include "places/installation.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace tolvik {

// Key of the entry under HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view UninstallEntryKey =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvik archiver";
inline constexpr std::wstring_view PublisherName = L"Tolvik Software";

// The version of this build.
inline constexpr int VersionMajor = 7;
inline constexpr int VersionMinor = 10;
inline constexpr int VersionBuild = 2;

// The version as shown to users, e.g. "7.10 beta 2 (64-bit)".
std::wstring VersionText();

// The installed file list beside this program.
inline constexpr std::wstring_view InstalledFileListName = L"Uninstall.lst";

// Registers this program, run without options, as the archiver's uninstaller. Besides the
// values of the entry itself it writes what the list of installed programs and deployment tools
// read: "QuietUninstallString" (the quoted path and " -s"), "EstimatedSize" (InstalledSizeKiB)
// and, only when the entry has none yet, "InstallDate" (today, local time, "yyyymmdd").
void RegisterUninstallEntry(const Installation& installation);

// Deletes the entry (a single key, in the default registry view). Uninstall does this only after
// the installed files are gone: until then the entry's "QuietUninstallString" is how the job is
// finished when a run was cut short.
void RemoveUninstallEntry();

// Total size in KiB, rounded up and capped at 0xFFFFFFFF, of the installed files below folder
// (which need not end in a backslash): the files "Uninstall.lst" names when it can be read (only
// entries that stay inside the folder and are files, each counted once), else every file below
// the folder, without following links or junctions.
[[nodiscard]] DWORD InstalledSizeKiB(const std::wstring& folder);

// The date as "yyyymmdd".
[[nodiscard]] std::wstring InstallDateText(const SYSTEMTIME& date);

// The folder the registered uninstall entry names: its "InstallLocation", else the folder of the
// program its "UninstallString" starts. Read from the machine's registry itself, never from a
// settings file. False, folder empty, when no entry is registered or it names no folder.
[[nodiscard]] bool RegisteredInstallationFolder(std::wstring& folder);

// True when no uninstall entry is registered, or when the one registered names this
// installation's folder (compared by the folder's final path when it can be opened, else by its
// text). registered receives the folder the entry names (empty without one).
[[nodiscard]] bool EntryNamesInstallation(const Installation& installation,
                                          std::wstring& registered);

} // namespace tolvik
