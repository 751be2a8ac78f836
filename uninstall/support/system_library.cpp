#include "support/system_library.h"

#include <string>

namespace tolvik {

HMODULE LoadSystemLibrary(std::wstring_view name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring_view::npos)
        return nullptr;
    UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0)
        return nullptr;
    std::wstring path(length, L'\0');
    length = GetSystemDirectoryW(path.data(), length);
    if (length == 0 || length >= path.size())
        return nullptr;
    path.resize(length);
    if (path.back() != L'\\')
        path += L'\\';
    path += name;
    // The search flag keeps the library's own dependencies in the system folder too.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace tolvik
