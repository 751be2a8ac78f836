// The archiver's entry in Windows' list of installed programs.
#pragma once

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

// Registers this program, run without options, as the archiver's uninstaller.
void RegisterUninstallEntry();

} // namespace tolvik
