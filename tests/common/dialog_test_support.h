// Helpers for the dialog tests (program, localization, system): real dialogs from the test
// templates (dialogs_test.rc), a language file loaded into the process-wide store for the length
// of a test, window geometry, a message pump, and the help windows that the HTML Help control
// opens.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fixtures.h"
#include "common/dialogs_test_ids.h"
#include "localization/language_names.h"
#include "localization/language_file.h"
#include "common/language_test_support.h"
#include "localization/strings.h"
#include "program/dialog_common.h"
#include "places/private_folder.h"
#include "system/help.h"

namespace tolvik::test {

// A language file "uninstall.lng" (UTF-16LE with a byte-order mark) with the given lines after
// the marker, read into the process-wide store as at start-up. The store is emptied and the
// reading direction reset to left to right afterwards.
class LanguageFileScope {
  public:
    explicit LanguageFileScope(std::wstring_view lines) {
        ClearLanguageStore();
        const std::wstring path = folder_ / L"uninstall.lng";
        EXPECT_TRUE(WriteFileBytes(path, WideFile(lines)));
        ParseLanguageFile(path);
    }
    LanguageFileScope(const LanguageFileScope&) = delete;
    LanguageFileScope& operator=(const LanguageFileScope&) = delete;
    ~LanguageFileScope() {
        ClearLanguageStore();
        SetRightToLeft(false);
    }

  private:
    TempFolder folder_{L"lng"};
};

// The right-to-left flag on for the length of a test.
class RightToLeftScope {
  public:
    RightToLeftScope() { SetRightToLeft(true); }
    RightToLeftScope(const RightToLeftScope&) = delete;
    RightToLeftScope& operator=(const RightToLeftScope&) = delete;
    ~RightToLeftScope() { SetRightToLeft(false); }
};

// What a test dialog procedure does: it passes name and topic to HandleCommonDialogMessage first,
// as the program's dialogs do, then runs its own initialisation, and counts what reached it.
// The counters may be read from a thread that drives a modal dialog.
struct DialogScript {
    const wchar_t* name = nullptr;
    const wchar_t* topic = nullptr;
    std::function<void(HWND)> ownInit;      // the dialog's own WM_INITDIALOG work
    std::atomic<int> helpHandled{0};        // WM_HELP that the common handler reported handled
    std::atomic<INT_PTR> lastHelpResult{0}; // the result it gave for WM_HELP
    std::atomic<int> helpMessagesSeen{0};   // WM_HELP that reached the dialog's own code
    std::atomic<int> helpCommandsSeen{0};   // WM_COMMAND IDHELP that reached the dialog's own code
};

// The script of the dialog being created or run (dialog procedures see messages before
// WM_INITDIALOG could hand them a pointer).
inline DialogScript*& CurrentScript() {
    static DialogScript* script = nullptr;
    return script;
}

// Asks a test dialog to become the foreground window and focus its first control, so that key
// presses reach it (other test programs on the same display may have taken the focus).
inline constexpr UINT TakeKeyboardMessage = WM_APP + 1;

inline INT_PTR CALLBACK ScriptedDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    DialogScript* script = CurrentScript();
    if (script == nullptr)
        return FALSE;
    INT_PTR result = 0;
    if (HandleCommonDialogMessage(dialog, message, wParam, lParam, script->name, script->topic,
                                  result)) {
        if (message == WM_HELP) {
            script->lastHelpResult = result;
            ++script->helpHandled;
        }
        return result;
    }
    switch (message) {
    case WM_INITDIALOG:
        if (script->ownInit)
            script->ownInit(dialog);
        return TRUE;
    case WM_HELP:
        ++script->helpMessagesSeen;
        return FALSE;
    case TakeKeyboardMessage:
        SetForegroundWindow(dialog);
        SetFocus(GetNextDlgTabItem(dialog, nullptr, FALSE));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDHELP)
            ++script->helpCommandsSeen;
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

// Runs a dialog procedure's script as the current one for the length of a scope.
class ScriptScope {
  public:
    explicit ScriptScope(DialogScript& script) { CurrentScript() = &script; }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;
    ~ScriptScope() { CurrentScript() = nullptr; }
};

// A modeless dialog from a test template, destroyed with the object.
class ModelessDialog {
  public:
    ModelessDialog(const wchar_t* templateName, DialogScript& script) : scope_(script) {
        window_ = CreateDialogParamW(GetModuleHandleW(nullptr), templateName, nullptr,
                                     ScriptedDialogProc, 0);
    }
    ModelessDialog(const ModelessDialog&) = delete;
    ModelessDialog& operator=(const ModelessDialog&) = delete;
    ~ModelessDialog() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    HWND Get() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }

  private:
    ScriptScope scope_;
    HWND window_ = nullptr;
};

inline RECT WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

inline RECT ClientRect(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return r;
}

// A child's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND child) {
    RECT r = WindowRect(child);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline int Width(const RECT& r) {
    return r.right - r.left;
}
inline int Height(const RECT& r) {
    return r.bottom - r.top;
}

inline std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

// Printable form of a UTF-16 text for test names and messages: ASCII as it is, other units as
// \x escapes, null as "null".
inline std::string Printable(const wchar_t* text) {
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (; *text != L'\0'; ++text) {
        if (*text >= 0x20 && *text < 0x7F) {
            out += static_cast<char>(*text);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%04X", static_cast<unsigned>(*text));
            out += escape;
        }
    }
    return out + "\"";
}

// Dispatches this thread's messages (through IsDialogMessage for dialog) until done() holds or
// timeoutMs pass; true when done() held.
inline bool PumpUntil(HWND dialog, const std::function<bool()>& done, DWORD timeoutMs = 15000) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (dialog != nullptr && IsDialogMessageW(dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Visible top-level windows of the HTML Help control ("HH Parent") of every process, each with
// its process.
inline std::vector<std::pair<HWND, DWORD>> AllHelpWindows() {
    std::vector<std::pair<HWND, DWORD>> found;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t className[64] = L"";
            GetClassNameW(window, className, 64);
            if (std::wstring_view(className) == L"HH Parent" && IsWindowVisible(window))
                reinterpret_cast<std::vector<std::pair<HWND, DWORD>>*>(param)->emplace_back(
                    window, process);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The visible help windows of this process.
inline std::vector<HWND> HelpWindows() {
    std::vector<HWND> found;
    for (const auto& [window, process] : AllHelpWindows())
        if (process == GetCurrentProcessId())
            found.push_back(window);
    return found;
}

inline void CloseHelpWindows() {
    for (HWND window : HelpWindows())
        SendMessageW(window, WM_CLOSE, 0, 0);
}

// The language-folder switch on, and "LanguageFolder" under HKCU\Software\Tolvik\General naming
// folder, for the length of a test; the product key is removed afterwards.
class LanguageFolderScope {
  public:
    explicit LanguageFolderScope(const std::wstring& folder) {
        SetLngFolderSwitchForTests(true);
        EXPECT_EQ(
            WriteString(HKEY_CURRENT_USER, L"Software\\Tolvik\\General", L"LanguageFolder", folder),
            ERROR_SUCCESS);
    }
    LanguageFolderScope(const LanguageFolderScope&) = delete;
    LanguageFolderScope& operator=(const LanguageFolderScope&) = delete;
    ~LanguageFolderScope() { SetLngFolderSwitchForTests(false); }

  private:
    ScratchRegKey productKey_{HKEY_CURRENT_USER, L"Software\\Tolvik"};
};

// Help state as at process start before and after a test, and no help window left open. Every
// Wine process runs elevated, and an elevated one opens the help outside itself: the scope says
// whether the process counts as elevated (by default not, so that the help opens in-process).
class HelpScope {
  public:
    explicit HelpScope(bool elevated = false) {
        ResetHelpForTests();
        SetElevationOverrideForTests(elevated);
    }
    HelpScope(const HelpScope&) = delete;
    HelpScope& operator=(const HelpScope&) = delete;
    ~HelpScope() {
        CloseHelpWindows();
        ResetHelpForTests();
        SetElevationOverrideForTests(std::nullopt);
    }
};

// The compiled test help file (tests/common/help), built in the build tree.
inline std::wstring TestHelpFile() {
    return BuildFile(L"testhelp\\Tolvik.chm");
}

// The title of the test help file's window (its project's Title).
inline constexpr std::wstring_view TestHelpTitle = L"Tolvik Test Help";

} // namespace tolvik::test
