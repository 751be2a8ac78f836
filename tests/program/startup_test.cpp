#include "program/startup.h"
#include "support/system_library.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

TEST(Startup, HeadingFontHeightFollowsTheScreenResolution) {
    const std::pair<int, int> cases[] = {{96, -12}, {120, -15}, {144, -18}, {0, 0}, {72, -9}};
    for (auto [dpi, height] : cases)
        EXPECT_EQ(HeadingFontHeight(dpi), height) << dpi;
}

TEST(Startup, ScreenResolutionIsReadFromTheDisplay) {
    EXPECT_GT(GetScreenDpiY(), 0);
}

TEST(Startup, HardenedSearchStillLoadsSystemAndFullPathLibraries) {
    HardenDllSearch();

    // The rich edit control and the help control come from the system folder.
    for (const wchar_t* name : {L"riched20.dll", L"hhctrl.ocx"}) {
        HMODULE module = LoadSystemLibrary(name);
        EXPECT_NE(module, nullptr) << name;
        if (module)
            FreeLibrary(module);
    }

    // A module beside the program (the language module's case) loads by its full path...
    TempFolder folder(L"dll");
    std::wstring dll = folder / L"zovext.dll";
    ASSERT_TRUE(CopyFileW(BuildFile(L"stubs\\zovext.dll").c_str(), dll.c_str(), FALSE));
    HMODULE data = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE);
    EXPECT_NE(data, nullptr);
    if (data)
        FreeLibrary(data);

    // ...but no longer by a bare name from the current directory.
    CurrentDirGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    HMODULE planted = LoadLibraryW(L"zovext.dll");
    EXPECT_EQ(planted, nullptr);
    if (planted)
        FreeLibrary(planted);
}

TEST(Startup, SystemLibraryThatDoesNotExistGivesNone) {
    EXPECT_EQ(LoadSystemLibrary(L"no-such-library-here.dll"), nullptr);
}

} // namespace
