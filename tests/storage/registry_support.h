// Helpers for the registry layer's tests.
#pragma once

#include "common/fixtures.h"
#include "storage/registry.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace tolvik::test {

// Creates the key and the keys above it, directly; true on success.
inline bool MakeKey(HKEY root, const std::wstring& path, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// base followed by "\" and components of at most 100 characters, exactly length characters
// long. length must exceed base.size() by at least 2, or equal it.
inline std::wstring PathOfLength(std::wstring path, std::size_t length, wchar_t fill = L'a') {
    while (path.size() < length) {
        std::size_t remaining = length - path.size() - 1; // after the backslash
        std::size_t component = remaining < 100 ? remaining : 100;
        if (remaining - component == 1)
            --component; // leave room for another "\" and one character
        path.append(1, L'\\').append(component, fill);
    }
    return path;
}

} // namespace tolvik::test
