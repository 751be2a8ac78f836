// Waits for a dialog or message box of another process, prints its caption and texts as UTF-8,
// and presses a button. For the demo and manual checks.
//
//   peekdialog [seconds] [button id]      (defaults: 20 seconds, IDOK)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void PrintUtf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(),
                            n, nullptr, nullptr);
    for (char& c : bytes)
        if (c == '\r')
            c = ' ';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[4096];
    int n = GetWindowTextW(window, buffer, 4096);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    std::wstring text = TextOf(child);
    if (!text.empty() && IsWindowVisible(child)) {
        PrintUtf8(L"  [" + std::wstring(cls) + L"] " + text);
        std::fputs("\n", stdout);
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int seconds = argc > 1 ? _wtoi(argv[1]) : 20;
    int button = argc > 2 ? _wtoi(argv[2]) : IDOK;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        HWND dialog = FindWindowW(L"#32770", nullptr);
        if (dialog && IsWindowVisible(dialog)) {
            std::fputs("dialog: ", stdout);
            PrintUtf8(TextOf(dialog));
            std::fputs("\n", stdout);
            EnumChildWindows(dialog, PrintChild, 0);
            std::fflush(stdout);
            PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
            return 0;
        }
        Sleep(100);
    }
    std::fputs("no dialog appeared\n", stdout);
    return 1;
}
