// What setup does with the user's choices once they are saved.
#pragma once

#include "places/installation.h"
#include "model/setup_options.h"

#include <string_view>

namespace tolvik {

inline constexpr std::wstring_view AppPathsKey =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe";

// Writes the archiver's application path in both registry views and "exe64" under the product
// key. False, having written nothing more, when the first write is denied.
bool RegisterAppPath(const Installation& installation);

// Installs the Windows 11 package, the application path, the shell extensions, the associations
// and file types and the shortcuts, in that order. False when it stopped early because
// HKEY_LOCAL_MACHINE (its classes included) could not be written. Either way, a settings file in
// use is saved before it returns.
bool ApplyIntegration(const SetupOptions& options, const Installation& installation);

} // namespace tolvik
