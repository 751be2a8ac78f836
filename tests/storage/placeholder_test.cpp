#include <gtest/gtest.h>
#include "common/fixtures.h"

TEST(Harness, TempFolderIsCreatedAndRemoved) {
    std::wstring path;
    {
        tolvik::test::TempFolder folder;
        path = folder.Path();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(tolvik::test::WriteFileBytes(folder / L"x.txt", "x"));
        EXPECT_TRUE(tolvik::test::PathExists(folder / L"x.txt"));
    }
    EXPECT_FALSE(tolvik::test::PathExists(path));
}
