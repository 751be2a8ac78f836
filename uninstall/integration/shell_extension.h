// The archiver's Explorer shell extensions and its default-programs registration.
//
// Two in-process extension modules lie in the installation folder: the 32-bit "zovext32.dll" and
// the 64-bit "zovext.dll". Each is registered as a COM server (in its own registry view) and as
// the context menu, drag-and-drop, drop target and property sheet handler of the archiver's file
// types, folders, drives, shortcuts and programs, and is approved for Explorer. The archiver is
// also listed under "RegisteredApplications" with every archive extension as a capability.
//
// Registry failures are passed over silently: every step runs whatever the earlier ones gave.
#pragma once

#include "places/installation.h"
#include "model/setup_options.h"

#include <windows.h>

#include <array>
#include <string_view>

namespace tolvik {

struct ShellExtensionModule {
    std::wstring_view moduleFile;  // beside the running program
    std::wstring_view clsid;       // braces, upper-case hexadecimal
    std::wstring_view handlerName; // names its drag-and-drop and "*"/Folder/lnkfile handler keys
    bool is32;                     // its COM server lives in the 32-bit registry view
};

// In registration order: the 64-bit extension comes last, so the shared DropHandler keys end up
// naming it.
inline constexpr std::array<ShellExtensionModule, 2> ShellExtensionModules{{
    {L"zovext32.dll", L"{7C3E91A2-5B04-4F6D-8E21-C09A4D7F3B58}", L"Tolvik32", true},
    {L"zovext.dll", L"{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}", L"Tolvik", false},
}};

// The key under HKEY_LOCAL_MACHINE whose values approve shell extensions (absolute path).
inline constexpr std::wstring_view ApprovedExtensionsKey =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
inline constexpr std::wstring_view ApprovedExtensionText = L"Tolvik shell extension";

// The default-programs registration under HKEY_LOCAL_MACHINE, written from Windows Vista
// (version 0x0600) on.
inline constexpr DWORD ApplicationRegistrationMinVersion = 0x0600;
inline constexpr std::wstring_view RegisteredApplicationsKey =
    L"\\Software\\RegisteredApplications";
inline constexpr std::wstring_view RegisteredApplicationName = L"Tolvik";
inline constexpr std::wstring_view CapabilitiesPath = L"Software\\Tolvik\\Capabilities";
inline constexpr std::wstring_view CapabilitiesKey = L"Capabilities"; // in the product key
inline constexpr std::wstring_view FileAssociationsKey = L"Capabilities\\FileAssociations";

// Registers both extensions (or removes them when ShellExt is off), then writes the
// default-programs registration, or, when remove is set (uninstall), deletes it together with the
// whole product key under HKEY_LOCAL_MACHINE. Tells the shell that associations changed. On
// Windows 11, removing the 64-bit extension also removes the context menu package. The 32-bit
// registry view is off again on return.
void RegisterShellIntegration(bool remove, const SetupOptions& options,
                              const Installation& installation) noexcept;

// Registers (ShellExt set) or removes one extension. Its COM server is registered only when the
// module file exists beside the running program; its handler keys are written either way. The
// classic context menu handlers are written unless this is Windows 11 without LegacyMenu, in
// which case they are deleted.
void RegisterShellExtension(const SetupOptions& options, const Installation& installation,
                            std::wstring_view moduleFile, std::wstring_view clsid,
                            std::wstring_view handlerName, bool is32) noexcept;

} // namespace tolvik
