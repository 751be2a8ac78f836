// Starting other programs: a program by its full path, never looked up anywhere, and a file or
// address opened by the desktop's shell, so that it runs with the rights of the user who owns the
// desktop rather than with this (elevated) program's.
#pragma once

#include <windows.h>

#include "support/handles.h"

#include <string>
#include <string_view>

namespace tolvik {

// The command line for a program: its path in double quotes, then a blank and the arguments
// when there are any. The path must not hold a double quote (no file name can); false when it
// does, and the command line is then empty.
[[nodiscard]] bool QuotedCommandLine(std::wstring_view program, std::wstring_view arguments,
                                     std::wstring& commandLine);

// Starts the program at the full path program (CreateProcessW with that path as the
// application name, so neither the search path nor the shell's file types can put another
// program in its place) with the given arguments, with its first window shown as show. Nothing
// is shown on failure, and the program inherits an error mode that keeps the system's error boxes
// away (a missing DLL makes it fail instead of asking). With process given, it receives the
// process handle (empty on failure); without, the handle is closed. The Win32 error code, 0 when
// the program started.
// What the program starts with is chosen here, not inherited: the system's default environment
// (SystemEnvironmentBlock), none of the user's own variables, and folder as its current
// directory, or the program's own folder when folder is empty. No handle is inherited.
[[nodiscard]] DWORD StartProgram(const std::wstring& program, std::wstring_view arguments,
                                 WORD show, UniqueHandleKernel* process = nullptr,
                                 const std::wstring& folder = {}) noexcept;

// An environment block that CreateEnvironmentBlock made (DestroyEnvironmentBlock frees it).
struct EnvironmentBlockTraits {
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type p) noexcept { return p != nullptr; }
    static void Close(Type p) noexcept;
};
using UniqueEnvironmentBlock = UniqueHandle<EnvironmentBlockTraits>;

// The system's default environment (UTF-16, for CREATE_UNICODE_ENVIRONMENT): the machine-wide
// variables from HKEY_LOCAL_MACHINE and the default profile's, built without a user token and
// without this process's own variables, so nothing from HKEY_CURRENT_USER\Environment. Invalid
// when Windows cannot build it.
UniqueEnvironmentBlock SystemEnvironmentBlock() noexcept;

// How far opening through the desktop's shell got. Each step names the call that was made
// last; Started means the shell accepted the request.
enum class DesktopStep {
    ShellWindows,    // CoCreateInstance(CLSID_ShellWindows)
    FindDesktop,     // IShellWindows::FindWindowSW(SWC_DESKTOP, SWFO_NEEDDISPATCH)
    TopLevelBrowser, // IServiceProvider::QueryService(SID_STopLevelBrowser, IShellBrowser)
    ActiveView,      // IShellBrowser::QueryActiveShellView
    ViewBackground,  // IShellView::GetItemObject(SVGIO_BACKGROUND, IDispatch)
    Application,     // IShellFolderViewDual::get_Application, as IShellDispatch2
    ShellExecute,    // IShellDispatch2::ShellExecute
    Started,
};

struct DesktopResult {
    DesktopStep step = DesktopStep::ShellWindows; // the step that failed, or Started
    HRESULT error = E_FAIL;                       // its result; S_OK with Started
};

// Asks the desktop's shell (the Explorer that owns the desktop window, running as the desktop's
// user) to perform operation ("open", or empty for the default) on file with the given
// parameters and working folder (both may be empty) and show command. The shell starts the
// program on its own: Started says only that it took the request, not that a program ran. COM
// must be initialised on the calling thread.
[[nodiscard]] DesktopResult
ShellExecuteAsDesktopUser(std::wstring_view file, std::wstring_view parameters,
                          std::wstring_view folder, std::wstring_view operation, int show) noexcept;

} // namespace tolvik
