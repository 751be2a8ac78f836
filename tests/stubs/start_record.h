// Shared by the stand-in programs: how a stand-in was started. When a file "<name>.start" lies
// beside the stand-in "<name>.exe", the stand-in appends one UTF-8 line to it:
//     <parent process id>|<own full path>|<whole command line>
// so that a test can tell which copy was started, by which process and with which command line.
// Without that file nothing is written. When a file "<name>.environment" lies beside it as well,
// the stand-in writes its current directory ("cd=<folder>") and then its whole environment, one
// "name=value" per line, into it. When "<name>.folder" lies beside it, the stand-in also appends
// its current folder to that file.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace stub {

inline std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

inline DWORD ParentProcessId() {
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

inline std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(),
                            n, nullptr, nullptr);
    return bytes;
}

inline void AppendLine(const std::wstring& file, const std::string& line) {
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

inline void RecordEnvironment(const std::wstring& file) {
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    wchar_t current[32768] = L"";
    GetCurrentDirectoryW(32768, current);
    std::string text = "cd=" + Utf8(current);
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1)
            text += "\r\n" + Utf8(p);
        FreeEnvironmentStringsW(block);
    }
    AppendLine(file, text);
}

inline void RecordStart() {
    const std::wstring self = OwnPath();
    const std::size_t dot = self.find_last_of(L'.');
    if (self.empty() || dot == std::wstring::npos)
        return;
    RecordEnvironment(self.substr(0, dot) + L".environment");
    const std::wstring record = self.substr(0, dot) + L".start";
    if (GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    const std::wstring line =
        std::to_wstring(ParentProcessId()) + L"|" + self + L"|" + GetCommandLineW();
    AppendLine(record, Utf8(line));
    // The folder it was started in, one line per start, when "<name>.folder" exists.
    const std::wstring folderRecord = self.substr(0, dot) + L".folder";
    if (GetFileAttributesW(folderRecord.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    std::wstring folder(32768, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(n < folder.size() ? n : 0);
    AppendLine(folderRecord, Utf8(folder));
}

} // namespace stub
