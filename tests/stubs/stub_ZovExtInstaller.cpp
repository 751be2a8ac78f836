// Stand-in for the Windows 11 context menu package installer. Appends its command line (the
// part after the program name) as a UTF-8 line to "ZovExtInstaller.log" beside itself. When a
// file "ZovExtInstaller.delay" lies beside it, it first waits for the number of milliseconds that
// file holds, so that waiting for it can be checked; a test that has seen enough cuts the wait
// short by setting the event named "ZovExtInstaller.release". It also records how it was started
// (start_record.h).
#include "start_record.h"

#include <windows.h>

#include <string>

namespace {

std::wstring BesideMe(const wchar_t* name) {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring result(path, n);
    result.erase(result.find_last_of(L'\\') + 1);
    return result + name;
}

std::string ReadSmallFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    char buffer[64] = {};
    DWORD read = 0;
    ReadFile(h, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(h);
    return std::string(buffer, read);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    stub::RecordStart();
    std::string delay = ReadSmallFile(BesideMe(L"ZovExtInstaller.delay"));
    if (!delay.empty()) {
        const DWORD milliseconds = static_cast<DWORD>(std::strtoul(delay.c_str(), nullptr, 10));
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"ZovExtInstaller.release");
        if (release) {
            WaitForSingleObject(release, milliseconds);
            CloseHandle(release);
        } else {
            Sleep(milliseconds);
        }
    }

    std::wstring line = arguments ? arguments : L"";
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(),
                            n, nullptr, nullptr);
    bytes += "\r\n";
    HANDLE log = CreateFileW(BesideMe(L"ZovExtInstaller.log").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(log);
    }
    return 0;
}
