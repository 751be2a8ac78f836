// Stands in for the system folder's cmd.exe while a test watches which script the program runs:
// it records its start (start_record.h: "<its name>.start" beside it), then a line
// "script|<full long path of the script named after /c>", and then runs the real interpreter,
// "<its own path>.away", with its own command line; when that ends, it records "exit|<its exit
// code>" and exits with it.
#include "../start_record.h"

#include <windows.h>

#include <string>

int wmain(int, wchar_t**) {
    stub::RecordStart();
    const std::wstring self = stub::OwnPath();
    const std::wstring line = GetCommandLineW();
    const std::wstring record = self.substr(0, self.find_last_of(L'.')) + L".start";

    // The script: /c ""<script>"".
    const std::size_t open = line.find(L"/c \"\"");
    if (open != std::wstring::npos) {
        const std::size_t first = open + 5;
        const std::size_t close = line.find(L"\"\"", first);
        const std::wstring script =
            line.substr(first, close == std::wstring::npos ? std::wstring::npos : close - first);
        std::wstring longPath(32768, L'\0');
        const DWORD n =
            GetLongPathNameW(script.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
        longPath.resize(n < longPath.size() ? n : 0);
        stub::AppendLine(record, stub::Utf8(L"script|" + (longPath.empty() ? script : longPath)));
    }

    std::wstring commandLine = line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW((self + L".away").c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
        return 9009;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    stub::AppendLine(record, "exit|" + std::to_string(exitCode));
    return static_cast<int>(exitCode);
}
