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

TEST_F(InstalledProgram, ExitCodeFollowsTheChosenMode) {
    struct Case {
        std::wstring_view arguments;
        std::vector<std::wstring> environment;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"", {}, 0},                       // uninstall mode
        {L"-s", {}, 0},                     // silent uninstall
        {L"-msi", {}, 0},                   // neither mode
        {L"-sx", {}, 0},                    // an unknown option: neither mode
        {L"-noexplorer", {}, 0},            // neither mode
        {L"", {L"sfxcmd=-setup"}, 0},       // the installer's text never selects setup
        {L"-setup", {}, 1},                 // the setup dialog cannot open in this build
        {L"-setup -msi", {L"sfxcmd=-s"}, 1},
    };
    for (const Case& c : cases) {
        ProcessResult result = Run(c.arguments, c.environment);
        ASSERT_TRUE(result.started) << std::wstring(c.arguments).c_str();
        ASSERT_TRUE(result.finished) << std::wstring(c.arguments).c_str();
        EXPECT_EQ(result.exitCode, c.exitCode) << std::wstring(c.arguments).c_str();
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

std::wstring WindowText(HWND window) {
    wchar_t buffer[4096];
    int n = GetWindowTextW(window, buffer, 4096);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A text of the program's own string table.
std::wstring ProgramString(const std::wstring& exe, UINT id) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                                                              LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    wchar_t buffer[2048];
    int n = LoadStringW(module, id, buffer, 2048);
    FreeLibrary(module);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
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

    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                                                              LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "application manifest";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    std::string manifest(bytes, SizeofResource(module, resource));
    for (const char* needle :
         {"requireAdministrator", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
          "35138b9a-5d96-4fbd-8e2d-a2440225f93a", "Microsoft.Windows.Common-Controls",
          "PerMonitorV2"})
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    EXPECT_NE(FindResourceW(module, L"ZOVICON", MAKEINTRESOURCEW(14)), nullptr) << "icon group";
    FreeLibrary(module);
}

} // namespace
