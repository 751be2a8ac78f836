// Entry point of every test executable (-municode needs wmain; gtest_main cannot provide it).
#include "common/fixtures.h"
#include "storage/settings_store.h"
#include "system/help.h"

#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    // As the program's start-up does: the settings file and the help file are looked for in the
    // installation the test executable stands in for.
    tolvik::GetSettingsStore().SetFolder(tolvik::test::BinDir());
    tolvik::SetHelpFolder(tolvik::test::BinDir());
    return RUN_ALL_TESTS();
}
