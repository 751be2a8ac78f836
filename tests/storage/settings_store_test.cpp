// The settings store without a settings file: it answers nothing, so every operation reaches the
// registry, and the shell integration stays allowed.
#include "storage/registry.h"
#include "storage/settings_store.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

using namespace tolvik;
using namespace tolvik::test;

namespace {

TEST(SettingsStore, WithoutSettingsFileEverythingGoesToTheRegistry) {
    ASSERT_FALSE(PathExists(BinFile(L"Tolvik.ini")));
    ScratchRegKey product(HKEY_CURRENT_USER, L"Software\\Tolvik");

    EXPECT_TRUE(IntegrationAllowed());
    EXPECT_FALSE(SaveSettingsStore()); // there is no file to write
    EXPECT_EQ(&GetSettingsStore(), &GetSettingsStore());

    ASSERT_EQ(SetRegString(L"Setup", L"ShellExt", L"1"), 0u);
    std::wstring text;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, L"Software\\Tolvik\\Setup", L"ShellExt", text));
    DeleteRegTree(HKEY_CURRENT_USER, L"");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Tolvik"));
    EXPECT_TRUE(IntegrationAllowed());
}

} // namespace
