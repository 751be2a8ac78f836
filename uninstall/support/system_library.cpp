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

namespace {

// A function of userenv.dll, found once.
template <typename Function> Function UserEnvFunction(const char* name) noexcept {
    static HMODULE module = LoadSystemLibrary(L"userenv.dll");
    if (module == nullptr)
        return nullptr;
    // GetProcAddress gives a generic function pointer; the cast through void* reaches the real
    // signature.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

BOOL SystemGetUserProfileDirectory(HANDLE token, LPWSTR folder, LPDWORD size) noexcept {
    using Function = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
    static const Function function = UserEnvFunction<Function>("GetUserProfileDirectoryW");
    if (function == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return function(token, folder, size);
}

BOOL SystemCreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) noexcept {
    using Function = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
    static const Function function = UserEnvFunction<Function>("CreateEnvironmentBlock");
    if (function == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return function(environment, token, inherit);
}

BOOL SystemDestroyEnvironmentBlock(LPVOID environment) noexcept {
    using Function = BOOL(WINAPI*)(LPVOID);
    static const Function function = UserEnvFunction<Function>("DestroyEnvironmentBlock");
    if (function == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return function(environment);
}

} // namespace tolvik
