#include "model/association_groups.h"
#include "model/setup_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace tolvik;

namespace {

TEST(AssociationGroups, KeyExtensionsInIndexOrder) {
    const std::vector<std::wstring> expected = {
        L".zov", L".zip", L".cab", L".arj", L".lz", L".lzh", L".7z",   L".tar", L".gz",
        L".uue", L".bz2", L".jar", L".iso", L".z",  L".xz",  L".zipx", L".zst", L".001"};
    std::vector<std::wstring> keys;
    for (const AssociationGroup& group : AssociationGroups)
        keys.emplace_back(group.keyExtension);
    EXPECT_EQ(keys, expected);
}

TEST(AssociationGroups, CheckBoxIdsAreExactly5101To5118) {
    std::set<int> ids;
    for (const AssociationGroup& group : AssociationGroups)
        ids.insert(group.checkBoxId);
    EXPECT_EQ(ids.size(), AssociationGroupCount);
    EXPECT_EQ(*ids.begin(), 5101);
    EXPECT_EQ(*ids.rbegin(), 5118);
    EXPECT_EQ(AssociationGroups[4].checkBoxId, 5115);
    EXPECT_EQ(AssociationGroups[13].checkBoxId, 5114);
    EXPECT_EQ(AssociationGroups[14].checkBoxId, 5113);
}

TEST(AssociationGroups, ExtensionListsSplitAtEveryDot) {
    struct Case {
        std::wstring_view list;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {L".bz2.tbz2.bz.tbz", {L".bz2", L".tbz2", L".bz", L".tbz"}},
        {L".zip", {L".zip"}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> parts;
        ForEachExtension(c.list, [&](std::wstring_view e) { parts.emplace_back(e); });
        EXPECT_EQ(parts, c.expected);
    }
    // Every group's list begins with its key extension.
    for (const AssociationGroup& group : AssociationGroups) {
        std::wstring first;
        ForEachExtension(group.extensions, [&](std::wstring_view e) {
            if (first.empty())
                first = e;
        });
        EXPECT_EQ(first, group.keyExtension);
    }
}

// The whole table, written out by hand: a dropped, added, misspelled or reordered extension, a
// check box moved to another group or a control renamed shows here, whatever the code that walks
// the table does with it.
TEST(AssociationGroups, AreExactlyTheseEighteen) {
    struct Row {
        std::wstring_view keyExtension;
        std::wstring_view extensions;
        std::vector<std::wstring> split;
        int checkBoxId;
        std::string_view controlName;
    };
    const Row rows[] = {
        {L".zov", L".zov", {L".zov"}, 5101, "IDC_ASSOCZOV"},
        {L".zip", L".zip", {L".zip"}, 5102, "IDC_ASSOCZIP"},
        {L".cab", L".cab", {L".cab"}, 5103, "IDC_ASSOCCAB"},
        {L".arj", L".arj", {L".arj"}, 5104, "IDC_ASSOCARJ"},
        {L".lz", L".lz.tlz", {L".lz", L".tlz"}, 5115, "IDC_ASSOCLZ"},
        {L".lzh", L".lzh.lha", {L".lzh", L".lha"}, 5105, "IDC_ASSOCLZH"},
        {L".7z", L".7z", {L".7z"}, 5106, "IDC_ASSOC7Z"},
        {L".tar", L".tar", {L".tar"}, 5107, "IDC_ASSOCTAR"},
        {L".gz", L".gz.tgz", {L".gz", L".tgz"}, 5108, "IDC_ASSOCGZ"},
        {L".uue", L".uue.xxe.uu", {L".uue", L".xxe", L".uu"}, 5109, "IDC_ASSOCUUE"},
        {L".bz2", L".bz2.tbz2.bz.tbz", {L".bz2", L".tbz2", L".bz", L".tbz"}, 5110, "IDC_ASSOCBZ2"},
        {L".jar", L".jar", {L".jar"}, 5111, "IDC_ASSOCJAR"},
        {L".iso", L".iso", {L".iso"}, 5112, "IDC_ASSOCISO"},
        {L".z", L".z.taz", {L".z", L".taz"}, 5114, "IDC_ASSOCZ"},
        {L".xz", L".xz.txz", {L".xz", L".txz"}, 5113, "IDC_ASSOCXZ"},
        {L".zipx", L".zipx", {L".zipx"}, 5116, "IDC_ASSOCZIPX"},
        {L".zst", L".zst.tzst", {L".zst", L".tzst"}, 5117, "IDC_ASSOCZST"},
        {L".001", L".001", {L".001"}, 5118, "IDC_ASSOC001"},
    };
    ASSERT_EQ(std::size(rows), AssociationGroups.size());
    std::set<std::wstring> every;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const AssociationGroup& group = AssociationGroups[i];
        SCOPED_TRACE(testing::Message() << "group " << i);
        EXPECT_EQ(group.keyExtension, row.keyExtension);
        EXPECT_EQ(group.extensions, row.extensions);
        EXPECT_EQ(group.checkBoxId, row.checkBoxId);
        EXPECT_EQ(group.controlName, row.controlName);
        std::vector<std::wstring> split;
        ForEachExtension(group.extensions, [&](std::wstring_view e) { split.emplace_back(e); });
        EXPECT_EQ(split, row.split);
        every.insert(row.split.begin(), row.split.end());
    }
    // No extension belongs to two groups.
    EXPECT_EQ(every.size(), 29u);
}

TEST(SetupOptionsRecord, NewRecordIsAllFalse) {
    SetupOptions options;
    for (bool flag : options.Associate)
        EXPECT_FALSE(flag);
    EXPECT_FALSE(options.Desktop || options.StartMenu || options.Programs || options.ShellExt ||
                 options.CascadedMenu || options.MenuIcons || options.LegacyMenu ||
                 options.ExtAll || options.Reserved1 || options.Reserved2);
}

} // namespace
