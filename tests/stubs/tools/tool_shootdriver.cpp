// Finds a dialog of another process by the controls it holds, and pictures it or presses one of
// its buttons. Used by scripts/screenshots.
//
//   shootdriver shot SECONDS FILE MARKER [ABSENT]     saves the dialog's window as a 24-bit BMP
//                                                     and prints "left top width height"
//   shootdriver press SECONDS BUTTON MARKER [ABSENT]  posts a click of control BUTTON
//
// The dialog is the visible top-level dialog with a child of id MARKER and, when ABSENT is given
// and not 0, none of id ABSENT. Rectangles are in physical pixels (the tool is DPI aware).
// The picture is copied from Wine's own screen: under a virtual desktop on Xvfb a nested modal
// dialog is not always flushed to the X server, so the X root window can show it black.
// Exit code 0 when the dialog was found, 1 when it did not appear in time, 2 on a usage error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Search {
    int marker = 0;
    int absent = 0;
    HWND found = nullptr;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t cls[16];
    if (GetClassNameW(window, cls, 16) == 0 || std::wcscmp(cls, L"#32770") != 0)
        return TRUE;
    if (!IsWindowVisible(window) || GetDlgItem(window, search->marker) == nullptr)
        return TRUE;
    if (search->absent != 0 && GetDlgItem(window, search->absent) != nullptr)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitForDialog(int seconds, int marker, int absent) {
    for (int waited = 0; waited <= seconds * 10; ++waited) {
        Search search{marker, absent, nullptr};
        EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(100);
    }
    return nullptr;
}

// Copies the screen rectangle into a bottom-up 24-bit BMP file.
bool SaveScreenRect(const RECT& rect, const wchar_t* fileName) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        GdiFlush();
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~DWORD{3};
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header{};
        header.bfType = 0x4d42; // "BM"
        header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        header.bfSize = header.bfOffBits + imageSize;
        FILE* file = _wfopen(fileName, L"wb");
        if (file) {
            saved = std::fwrite(&header, sizeof(header), 1, file) == 1 &&
                    std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, file) == 1 &&
                    std::fwrite(bits, imageSize, 1, file) == 1;
            saved = std::fclose(file) == 0 && saved;
        }
        SelectObject(memory, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

int Usage() {
    std::fputs("usage: shootdriver shot SECONDS FILE MARKER [ABSENT]\n"
               "       shootdriver press SECONDS BUTTON MARKER [ABSENT]\n",
               stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDPIAware();
    if (argc < 4)
        return Usage();
    const bool press = std::wcscmp(argv[1], L"press") == 0;
    if (!press && std::wcscmp(argv[1], L"shot") != 0)
        return Usage();
    if (argc < 5)
        return Usage();
    const int seconds = _wtoi(argv[2]);
    int next = 3;
    int button = 0;
    const wchar_t* fileName = nullptr;
    if (press)
        button = _wtoi(argv[next++]);
    else
        fileName = argv[next++];
    const int marker = _wtoi(argv[next++]);
    const int absent = next < argc ? _wtoi(argv[next]) : 0;

    HWND dialog = WaitForDialog(seconds, marker, absent);
    if (!dialog) {
        std::fputs("no such dialog appeared\n", stderr);
        return 1;
    }
    if (press) {
        HWND control = GetDlgItem(dialog, button);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
        return 0;
    }
    // Keep the pointer off the dialog (no hot-tracked control), and have the whole window
    // painted afresh before it is pictured.
    SetCursorPos(0, 0);
    RedrawWindow(dialog, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(1000); // let the repaint reach the screen
    RECT rect{};
    GetWindowRect(dialog, &rect);
    if (!SaveScreenRect(rect, fileName)) {
        std::fputs("cannot save the picture\n", stderr);
        return 1;
    }
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    std::fflush(stdout);
    return 0;
}
