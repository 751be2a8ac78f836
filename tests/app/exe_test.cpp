// Runs the real Uninstall.exe as a process under Wine and checks what it does.
#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvik::test;

namespace {

// A fake installation folder holding a copy of the program.
class InstalledProgram : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        exe_ = folder_ / L"Uninstall.exe";
        ASSERT_TRUE(CopyFileW(BinFile(L"Uninstall.exe").c_str(), exe_.c_str(), FALSE));
    }

    ProcessResult Run(std::wstring_view arguments, std::vector<std::wstring> environment = {}) {
        // The installer's variables of the test run must not leak in.
        environment.insert(environment.begin(), {L"sfxcmd=", L"sfxname="});
        return RunProcess(exe_, arguments, folder_.Path(), environment, 30000);
    }

    TempFolder folder_{L"inst"};
    std::wstring exe_;
};

// A visible dialog or message box of the given process, waiting up to timeoutMs, or until the
// process ends when its handle is given.
HWND WaitForProcessDialog(DWORD processId, DWORD timeoutMs, HANDLE process = nullptr) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t cls[16];
                if (owner == s->processId && IsWindowVisible(window) &&
                    GetClassNameW(window, cls, 16) && std::wstring(cls) == L"#32770") {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        if (process == nullptr)
            Sleep(100);
        else if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0)
            break;
    }
    return nullptr;
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[4096];
    int n = GetWindowTextW(window, buffer, 4096);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A text of the program's own string table.
std::wstring ProgramString(const std::wstring& exe, UINT id) {
    HMODULE module = LoadLibraryExW(
        exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    wchar_t buffer[2048];
    int n = LoadStringW(module, id, buffer, 2048);
    FreeLibrary(module);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST_F(InstalledProgram, ExitCodeFollowsTheChosenMode) {
    enum class Box { None, Confirmation, MissingList, SetupDialog };
    struct Case {
        std::wstring_view arguments;
        std::vector<std::wstring> environment;
        Box box; // what the program asks; the test answers No or OK
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"", {}, Box::Confirmation, 1602},     // uninstall mode asks first; No: declined
        {L"-s5i", {}, Box::Confirmation, 1602}, // the "I" silent form shows everything
        {L"", {L"sfxcmd=-setup"}, Box::Confirmation, 1602}, // the installer never selects setup
        {L"", {L"sfxcmd=-s"}, Box::Confirmation, 1602},     // nor makes an uninstall silent
        {L"-s", {}, Box::None, 1603}, // silent uninstall, but no list: failed, and no box waits
        {L"-msi", {}, Box::None, 0},  // neither mode
        {L"-sx", {}, Box::None, 0},   // an unknown option: neither mode
        {L"-noexplorer", {}, Box::None, 0},   // neither mode
        {L"-setup", {}, Box::SetupDialog, 1}, // setup mode, cancelled: exit code 1
    };
    const std::wstring caption = ProgramString(exe_, 5106);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.arguments).c_str());
        std::vector<std::wstring> environment = {L"sfxcmd=", L"sfxname="};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        // Build the child's environment as RunProcess does, but start it ourselves so that its
        // message box can be answered.
        for (const auto& e : environment)
            SetEnvironmentVariableW(e.substr(0, e.find(L'=')).c_str(),
                                    e.back() == L'=' ? nullptr
                                                     : e.substr(e.find(L'=') + 1).c_str());
        std::wstring commandLine = L"\"" + exe_ + L"\" " + std::wstring(c.arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, folder_.Path().c_str(), &startup, &process);
        for (const auto& e : environment)
            SetEnvironmentVariableW(e.substr(0, e.find(L'=')).c_str(), nullptr);
        ASSERT_TRUE(started);
        CloseHandle(process.hThread);

        // Where no window is expected, the program is watched until it ends.
        HWND box = WaitForProcessDialog(process.dwProcessId, 20000,
                                        c.box == Box::None ? process.hProcess : nullptr);
        if (c.box == Box::None) {
            EXPECT_EQ(box, nullptr) << "no window expected";
            if (box)
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        } else if (c.box == Box::SetupDialog) {
            EXPECT_NE(box, nullptr);
            if (box)
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        } else {
            EXPECT_NE(box, nullptr);
            if (box) {
                EXPECT_EQ(WindowText(box), caption);
                std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
                if (c.box == Box::MissingList) {
                    EXPECT_NE(text.find(L"Uninstall.lst"), std::wstring::npos) << text.c_str();
                }
                PostMessageW(box, WM_COMMAND, c.box == Box::Confirmation ? IDNO : IDOK, 0);
            }
        }
        DWORD wait = WaitForSingleObject(process.hProcess, 20000);
        if (wait != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 0xDEAD);
        DWORD exitCode = 0xDEAD;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hProcess);
        EXPECT_EQ(wait, WAIT_OBJECT_0);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_TRUE(PathExists(exe_)) << "declined or impossible: nothing is removed";
    }
}

TEST_F(InstalledProgram, ProgramFolderIsLeftAloneWhenNoModeRuns) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"Tolvik.exe", "stub"));
    ProcessResult result = Run(L"-msi");
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(PathExists(exe_));
    EXPECT_TRUE(PathExists(folder_ / L"Tolvik.exe"));
}

// Finds a top-level dialog or message box with the given caption, waiting up to timeoutMs.
HWND WaitForDialog(const wchar_t* caption, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (HWND window = FindWindowW(L"#32770", caption); window && IsWindowVisible(window))
            return window;
        Sleep(100);
    }
    return nullptr;
}

TEST_F(InstalledProgram, WarningOptionShowsTheProgramPath) {
    const std::wstring caption = ProgramString(exe_, 5106);
    ASSERT_FALSE(caption.empty());
    std::wstring commandLine = L"\"" + exe_ + L"\" /warning";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, folder_.Path().c_str(), &startup, &process));
    CloseHandle(process.hThread);

    HWND box = WaitForDialog(caption.c_str(), 20000);
    EXPECT_NE(box, nullptr) << "the warning box did not appear";
    if (box) {
        std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
        EXPECT_NE(text.find(exe_), std::wstring::npos) << "text: " << text.c_str();
        EXPECT_NE(text.find(L"\r\n"), std::wstring::npos) << "line feeds get carriage returns";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    DWORD wait = WaitForSingleObject(process.hProcess, 20000);
    if (wait != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    DWORD exitCode = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    EXPECT_EQ(wait, WAIT_OBJECT_0);
    EXPECT_EQ(exitCode, 0u) << "/warning counts as an option: no mode runs";
}

TEST(ExecutableResources, CarryVersionManifestAndIcon) {
    std::wstring exe = BinFile(L"Uninstall.exe");
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(10, 7));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 2));

    HMODULE module = LoadLibraryExW(
        exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "application manifest";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    std::string manifest(bytes, SizeofResource(module, resource));
    for (const char* needle : {"requireAdministrator", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
                               "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                               "Microsoft.Windows.Common-Controls", "PerMonitorV2"})
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    EXPECT_NE(FindResourceW(module, L"ZOVICON", MAKEINTRESOURCEW(14)), nullptr) << "icon group";
    FreeLibrary(module);
}

} // namespace
