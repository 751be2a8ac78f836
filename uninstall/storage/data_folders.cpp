#include "storage/data_folders.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "support/handles.h"

#include <shlobj.h>
#include <windows.h>

#include <vector>

namespace tolvik {

namespace {

// Reads of a value that keeps growing between asking its size and reading it.
constexpr int kValueReadTries = 4;

// The "Paths\AppData" value read directly from the registry, up to its first terminator. A
// value of an odd number of bytes ends in half a character, which is dropped.
std::wstring ReadAppDataValue() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tolvik\\Paths", 0, KEY_QUERY_VALUE,
                      key.Put()) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), L"AppData", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    for (int attempt = 0; attempt < kValueReadTries; ++attempt) {
        // Room for every byte, the odd last one included, and one spare unit so that a value
        // stored without a terminator still ends in one.
        std::vector<wchar_t> buffer((size + 1) / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        const LSTATUS status = RegQueryValueExW(key.Get(), L"AppData", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_SUCCESS) {
            // Only whole characters count: the half of one that an odd size leaves is cut.
            buffer[bytes / sizeof(wchar_t)] = L'\0';
            return std::wstring(buffer.data());
        }
        if (status != ERROR_MORE_DATA)
            return {};
        size = bytes; // it grew meanwhile: this is its size now
    }
    return {};
}

} // namespace

bool GetAppDataFolder(std::wstring& out) {
    out.clear();
    PIDLIST_ABSOLUTE items = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &items)) || !items)
        return false;
    wchar_t buffer[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListW(items, buffer);
    CoTaskMemFree(items);
    out = buffer;
    if (!ok || out.empty())
        return false;
    AddEndSlash(out);
    out += L"Tolvik";
    return FileExists(out);
}

void GetDataFolder(const std::wstring& installationFolder, std::wstring& out) {
    out = ReadAppDataValue();
    if (!out.empty() && FileExists(out))
        return;
    if (GetAppDataFolder(out))
        return;
    out = installationFolder;
}

} // namespace tolvik
