// The user's places seen from a whole setup run: a known folder the user points at the folder
// that holds the installation never lets setup clear or delete the installation.
#include "common/setup_test_support.h"
#include "common/uninstall_test_support.h"

#include "support/handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

constexpr const wchar_t* kUserShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The files directly in folder with their contents, by name.
std::vector<std::pair<std::wstring, std::string>> FilesWithContents(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, std::string>> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.emplace_back(found.cFileName, ReadFileBytes(folder + L"\\" + found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

// With the user's Programs folder pointed at the folder that holds the installation, whose
// "Tolvik" then is the user's program group, an elevated silent setup with the program group on
// (clear the group's files, fill it) and off (delete the group) leaves every installed file.
TEST(UserPlacesProcess, ProgramsAtTheInstallationsParentLeavesEveryInstalledFile) {
    SetupFootprint footprint;
    const std::vector<std::wstring> shortcutPlaces = ShortcutPlaces();
    ScopeExit removeShortcuts([&] {
        for (const std::wstring& place : shortcutPlaces)
            DeleteTree(place);
    });
    TempFolder programs(L"Program Files");
    const std::wstring install = programs / L"Tolvik";
    PutInstallation(install, "Tolvik.exe\r\nzovext.dll\r\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WriteFileBytes(install + L"\\Tolvik.chm", "help"));
    RestoredRegValue restore(HKCU, kUserShellFolders, L"Programs");
    ASSERT_EQ(WriteValue(HKCU, kUserShellFolders, L"Programs", REG_EXPAND_SZ,
                         programs.Path().c_str(),
                         static_cast<DWORD>((programs.Path().size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(ShellFolder(CSIDL_PROGRAMS), programs.Path());
    const auto installed = FilesWithContents(install);

    for (const wchar_t* options : {L"-setup -s -initA111111111111111111D0M0P1S1",
                                   L"-setup -s -initA111111111111111111D0M0P0S1"}) {
        SCOPED_TRACE(std::string(options, options + wcslen(options)));
        ProcessResult setup =
            RunProcess(install + L"\\Uninstall.exe", options, install, {L"sfxcmd=", L"sfxname="});
        ASSERT_TRUE(setup.finished);
        EXPECT_EQ(setup.exitCode, 0u);
        const auto after = FilesWithContents(install);
        for (const auto& file : installed)
            EXPECT_NE(std::find(after.begin(), after.end(), file), after.end())
                << std::string(file.first.begin(), file.first.end());
        for (const auto& file : after)
            EXPECT_EQ(file.first.find(L".lnk"), std::wstring::npos)
                << "no link in the installation";
    }
}

} // namespace
