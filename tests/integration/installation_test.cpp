// The integration tests run from a small installation folder of their own.
#include "common/fixtures.h"
#include "files/file_system.h"
#include "files/paths.h"

#include <gtest/gtest.h>

using namespace tolvik;

namespace {

TEST(Installation, StandInComponentsLieBesideTheRunningProgram) {
    for (const wchar_t* name : {L"Tolvik.exe", L"zovext.dll", L"zovext32.dll",
                                L"ZovExtInstaller.exe", L"ZovExtPackage.msix", L"Uninstall.exe"})
        EXPECT_TRUE(FileExists(test::BinFile(name))) << name;
}

} // namespace
