// Running the program's modal dialogs for real and driving them from a second thread, as a user
// would: the dialog runs on the test's thread, the driver finds it once it is on the screen, reads
// and clicks its controls, and ends it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/fixtures.h"
#include "localization/strings.h"

namespace tolvik::test {

// The program's resources as at start-up: the executable (here the test executable, which
// carries them) serves every template and text.
inline void UseProgramResources() {
    if (ProgramInstance() == nullptr)
        LoadLanguageModule(GetModuleHandleW(nullptr), test::BinDir());
}

// The first visible dialog window of a thread; null when there is none.
inline HWND FindVisibleDialog(DWORD threadId) {
    HWND found = nullptr;
    EnumThreadWindows(
        threadId,
        [](HWND window, LPARAM param) -> BOOL {
            wchar_t className[16] = L"";
            GetClassNameW(window, className, 16);
            if (std::wstring_view(className) == L"#32770" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(param) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A visible dialog window (a message box is one) owned by owner, once it shows; null after about
// ten seconds.
inline HWND AwaitOwnedWindow(HWND owner) {
    struct Search {
        HWND owner;
        HWND found;
    };
    for (int i = 0; i < 500; ++i) {
        Search search{owner, nullptr};
        EnumThreadWindows(
            GetWindowThreadProcessId(owner, nullptr),
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                wchar_t className[16] = L"";
                GetClassNameW(window, className, 16);
                if (std::wstring_view(className) == L"#32770" && IsWindowVisible(window) &&
                    GetWindow(window, GW_OWNER) == s->owner) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        Sleep(20);
    }
    return nullptr;
}

inline std::wstring ItemText(HWND dialog, int id) {
    const HWND item = GetDlgItem(dialog, id);
    const int length = static_cast<int>(SendMessageW(item, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetDlgItemTextW(dialog, id, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

inline bool ItemVisible(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

inline bool ItemChecked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

inline void Click(HWND dialog, int id) {
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// What happened while a dialog ran.
struct ModalRun {
    INT_PTR result = -2;   // what the dialog call returned (-2: the call was not made)
    bool driven = false;   // the driver found the dialog on the screen and ran
    bool leftOpen = false; // the driver had to close the dialog itself afterwards
};

// Runs show() on this thread (it must run a modal dialog there) and drive(dialog) on a second
// thread once a dialog of this thread is visible. drive is expected to end the dialog; one that
// is still open 10 seconds later is cancelled, so that a fault cannot hang the test. When show()
// returns without a dialog ever appearing, the driver gives up at once.
inline ModalRun RunModal(const std::function<INT_PTR()>& show,
                         const std::function<void(HWND)>& drive) {
    ModalRun run;
    const DWORD threadId = GetCurrentThreadId();
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        HWND dialog = nullptr;
        const ULONGLONG end = GetTickCount64() + 20000;
        while ((dialog = FindVisibleDialog(threadId)) == nullptr) {
            if (returned || GetTickCount64() >= end)
                return;
            Sleep(20);
        }
        run.driven = true;
        drive(dialog);
        const ULONGLONG closeBy = GetTickCount64() + 10000;
        while (!returned && IsWindow(dialog)) {
            if (GetTickCount64() >= closeBy) {
                run.leftOpen = true;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            Sleep(20);
        }
    });
    run.result = show();
    returned = true;
    driver.join();
    return run;
}

} // namespace tolvik::test
