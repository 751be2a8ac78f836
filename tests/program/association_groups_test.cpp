#include "model/association_groups.h"
#include "model/setup_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tolvik;

namespace {

TEST(AssociationGroups, KeyExtensionsInIndexOrder) {
    const std::vector<std::wstring> expected = {L".zov", L".zip", L".cab", L".arj", L".lz",
                                                L".lzh", L".7z",  L".tar", L".gz",  L".uue",
                                                L".bz2", L".jar", L".iso", L".z",   L".xz",
                                                L".zipx", L".zst", L".001"};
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

TEST(SetupOptionsRecord, NewRecordIsAllFalse) {
    SetupOptions options;
    for (bool flag : options.Associate)
        EXPECT_FALSE(flag);
    EXPECT_FALSE(options.Desktop || options.StartMenu || options.Programs || options.ShellExt ||
                 options.CascadedMenu || options.MenuIcons || options.LegacyMenu ||
                 options.ExtAll || options.Reserved1 || options.Reserved2);
}

} // namespace
