// Folders in which the archiver keeps its per-user data.
#pragma once

#include <string>

namespace tolvik {

// The per-user application data folder followed by "Tolvik"; true when that path exists.
// On failure out holds whatever was obtained (possibly empty).
bool GetAppDataFolder(std::wstring& out);

// The folder for per-user data files: the "Paths\AppData" value when that folder exists, else
// the application data folder when it exists, else the installation folder. Always filled.
void GetDataFolder(const std::wstring& installationFolder, std::wstring& out);

} // namespace tolvik
