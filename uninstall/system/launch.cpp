#include "system/launch.h"

#include "files/paths.h"
#include "support/system_library.h"
#include "system/com.h"

#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace tolvik {

namespace {

// System error boxes the started program must not show: a missing DLL or drive makes the call
// fail instead of waiting for a click.
constexpr UINT QuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// A BSTR copy of text; empty when out of memory.
UniqueBstr MakeBstr(std::wstring_view text) noexcept {
    if (text.size() > 0x7FFFFFFF)
        return UniqueBstr();
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// A VARIANT that borrows a BSTR: it must not be cleared, the owner frees the string.
VARIANT BorrowedString(const UniqueBstr& text) noexcept {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.Get();
    return v;
}

DesktopResult Failed(DesktopStep step, HRESULT error) noexcept {
    // A call that reports success but hands back nothing counts as a failure of that step.
    return DesktopResult{step, FAILED(error) ? error : E_NOINTERFACE};
}

} // namespace

bool QuotedCommandLine(std::wstring_view program, std::wstring_view arguments,
                       std::wstring& commandLine) {
    commandLine.clear();
    if (program.find(L'"') != std::wstring_view::npos)
        return false;
    commandLine.reserve(program.size() + arguments.size() + 3);
    commandLine += L'"';
    commandLine += program;
    commandLine += L'"';
    if (!arguments.empty()) {
        commandLine += L' ';
        commandLine += arguments;
    }
    return true;
}

void EnvironmentBlockTraits::Close(Type p) noexcept {
    SystemDestroyEnvironmentBlock(p);
}

UniqueEnvironmentBlock SystemEnvironmentBlock() noexcept {
    void* block = nullptr;
    // No token: the default profile's variables, not any user's; FALSE: nothing of ours.
    if (!SystemCreateEnvironmentBlock(&block, nullptr, FALSE))
        return {};
    return UniqueEnvironmentBlock(block);
}

DWORD StartProgram(const std::wstring& program, std::wstring_view arguments, WORD show,
                   UniqueHandleKernel* process, const std::wstring& folder) noexcept {
    if (process != nullptr)
        process->Reset();
    // A relative name would be looked for in the current directory.
    if (!IsFullPath(program) || program.find(L'\0') != std::wstring::npos ||
        folder.find(L'\0') != std::wstring::npos)
        return ERROR_BAD_PATHNAME;
    try {
        std::wstring commandLine;
        if (!QuotedCommandLine(program, arguments, commandLine))
            return ERROR_BAD_PATHNAME;
        std::wstring current = folder;
        if (current.empty())
            current = GetFolderPart(program);
        if (!IsFullPath(current))
            return ERROR_BAD_PATHNAME;
        // Without the system's environment the program does not start: the inherited one holds
        // the user's variables.
        UniqueEnvironmentBlock environment = SystemEnvironmentBlock();
        if (!environment)
            return ERROR_ENVVAR_NOT_FOUND;

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = show;
        PROCESS_INFORMATION started{};

        // The new process inherits the error mode in force at its start; ours is put back at
        // once.
        const UINT previousMode = SetErrorMode(GetErrorMode() | QuietErrorMode);
        const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                       CREATE_UNICODE_ENVIRONMENT, environment.Get(),
                                       current.c_str(), &startup, &started);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        SetErrorMode(previousMode);
        if (!ok)
            return error;

        UniqueHandleKernel thread(started.hThread);
        UniqueHandleKernel processHandle(started.hProcess);
        if (process != nullptr)
            *process = std::move(processHandle);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DesktopResult ShellExecuteAsDesktopUser(std::wstring_view file, std::wstring_view parameters,
                                        std::wstring_view folder, std::wstring_view operation,
                                        int show) noexcept {
    // The shell windows list lives in the desktop's Explorer; only that process will do.
    ComPtr<IShellWindows> windows;
    HRESULT hr = !UseCom() ? CO_E_NOTINITIALIZED
                           : CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                              IID_IShellWindows, windows.PutVoid());
    if (FAILED(hr) || !windows)
        return Failed(DesktopStep::ShellWindows, hr);

    VARIANT location;
    VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    LONG desktopWindow = 0;
    ComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                               desktop.Put());
    if (hr != S_OK || !desktop)
        return Failed(DesktopStep::FindDesktop, hr);

    ComPtr<IServiceProvider> services;
    hr = desktop->QueryInterface(IID_IServiceProvider, services.PutVoid());
    ComPtr<IShellBrowser> browser;
    if (SUCCEEDED(hr) && services)
        hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.PutVoid());
    if (FAILED(hr) || !browser)
        return Failed(DesktopStep::TopLevelBrowser, hr);

    ComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(view.Put());
    if (FAILED(hr) || !view)
        return Failed(DesktopStep::ActiveView, hr);

    ComPtr<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.PutVoid());
    if (FAILED(hr) || !background)
        return Failed(DesktopStep::ViewBackground, hr);

    ComPtr<IShellFolderViewDual> folderView;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.PutVoid());
    ComPtr<IDispatch> application;
    if (SUCCEEDED(hr) && folderView)
        hr = folderView->get_Application(application.Put());
    ComPtr<IShellDispatch2> shell;
    if (SUCCEEDED(hr) && application)
        hr = application->QueryInterface(IID_IShellDispatch2, shell.PutVoid());
    if (FAILED(hr) || !shell)
        return Failed(DesktopStep::Application, hr);

    const UniqueBstr fileText = MakeBstr(file);
    const UniqueBstr parameterText = MakeBstr(parameters);
    const UniqueBstr folderText = MakeBstr(folder);
    const UniqueBstr operationText = MakeBstr(operation);
    if (!fileText || !parameterText || !folderText || !operationText)
        return DesktopResult{DesktopStep::ShellExecute, E_OUTOFMEMORY};
    VARIANT showValue;
    VariantInit(&showValue);
    showValue.vt = VT_I4;
    showValue.lVal = show;

    // The program the shell starts may bring its window to the front.
    DWORD shellProcess = 0;
    if (GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<LONG_PTR>(desktopWindow)),
                                 &shellProcess) != 0)
        AllowSetForegroundWindow(shellProcess);

    hr = shell->ShellExecute(fileText.Get(), BorrowedString(parameterText),
                             BorrowedString(folderText), BorrowedString(operationText), showValue);
    if (FAILED(hr))
        return DesktopResult{DesktopStep::ShellExecute, hr};
    return DesktopResult{DesktopStep::Started, S_OK};
}

} // namespace tolvik
