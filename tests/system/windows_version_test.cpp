#include "system/windows_version.h"

#include "support/handles.h"

#include <gtest/gtest.h>

using namespace tolvik;

namespace {

class WindowsVersion : public testing::Test {
  protected:
    void SetUp() override { ResetVersionCachesForTests(); }
    void TearDown() override { ResetVersionCachesForTests(); }
    ComScope com_;
};

TEST_F(WindowsVersion, BuildNumberAndWmiNameDecideWindows11) {
    struct Case {
        DWORD major;
        DWORD build;
        bool wmiSaysWindows10;
        bool expected;
        bool wmiAsked;
    };
    const Case cases[] = {
        {10, 19045, false, false, false}, {10, 21999, false, false, false},
        {10, 22000, false, true, true},   {10, 22631, true, false, true},
        {11, 0, true, true, false},       {6, 30000, false, false, false},
    };
    for (const Case& c : cases) {
        bool asked = false;
        bool result = IsWindows11Version(c.major, c.build, [&] {
            asked = true;
            return c.wmiSaysWindows10;
        });
        EXPECT_EQ(result, c.expected) << c.major << "." << c.build;
        EXPECT_EQ(asked, c.wmiAsked) << c.major << "." << c.build;
    }
}

TEST_F(WindowsVersion, WineReportsWindows10ThroughTheManifest) {
    EXPECT_EQ(GetWindowsVersion(), 0x0A00u);
    EXPECT_FALSE(IsWindows11());
    EXPECT_EQ(WmiQueryCountForTests(), 0) << "build below 22000: WMI is not asked";
}

TEST_F(WindowsVersion, RealWmiQueryGivesTheSystemName) {
    std::optional<std::wstring> name = QueryWmiOsName();
    ASSERT_TRUE(name.has_value());
    EXPECT_NE(name->find(L"Windows 10"), std::wstring::npos) << name->c_str();
    EXPECT_TRUE(WmiSaysWindows10());
}

TEST_F(WindowsVersion, Windows11AnswerIsKeptForTheProcess) {
    struct Case {
        const wchar_t* wmiName;
        bool expected;
    };
    const Case cases[] = {
        {L"Microsoft Windows 11 Pro|C:\\WINDOWS|\\Device\\Harddisk0\\Partition1", true},
        {L"Microsoft Windows 10 Pro|C:\\WINDOWS|\\Device\\Harddisk0\\Partition1", false},
        {L"microsoft windows 10 pro", true}, // compared case-sensitively
        {L"!", true},                        // WMI cannot answer: taken as Windows 11
    };
    for (const Case& c : cases) {
        SetVersionOverrideForTests({10, 0, 22000, std::wstring(c.wmiName)});
        EXPECT_EQ(IsWindows11(), c.expected) << c.wmiName;
        EXPECT_EQ(IsWindows11(), c.expected) << c.wmiName;
        EXPECT_EQ(WmiQueryCountForTests(), 1) << "asked once, then kept";
        EXPECT_EQ(GetWindowsVersion(), 0x0A00u);
    }
}

TEST_F(WindowsVersion, VersionNumberCombinesMajorAndMinor) {
    SetVersionOverrideForTests({6, 1, 7601, std::nullopt});
    EXPECT_EQ(GetWindowsVersion(), 0x0601u);
    EXPECT_FALSE(IsWindows11());
    SetVersionOverrideForTests({12, 0, 30000, std::nullopt});
    EXPECT_TRUE(IsWindows11());
    EXPECT_EQ(WmiQueryCountForTests(), 0) << "a major version above 10 needs no WMI";
}

} // namespace
