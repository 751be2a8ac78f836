#include "program/startup.h"

#include "localization/strings.h"

namespace tolvik {

HICON LoadProgramIcon() {
    HICON icon = LoadIconW(ResourceModule(), L"ZOVICON");
    if (!icon && ProgramInstance() != ResourceModule())
        icon = LoadIconW(ProgramInstance(), L"ZOVICON");
    return icon;
}

ProgramState& Program() {
    static ProgramState state;
    return state;
}

void HardenDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel)
        return;
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    // GetProcAddress gives a generic function pointer; the cast through void* is the documented
    // way to reach the real signature.
    if (auto setDllDirectory = reinterpret_cast<SetDllDirectoryFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW"))))
        setDllDirectory(L"");
    if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

int GetScreenDpiY() {
    static int cache = 0;
    if (cache == 0) {
        if (HDC dc = GetDC(nullptr)) {
            cache = GetDeviceCaps(dc, LOGPIXELSY);
            ReleaseDC(nullptr, dc);
        }
    }
    return cache;
}

int HeadingFontHeight(int dpiY) {
    return -(12 * dpiY) / 96;
}

} // namespace tolvik
