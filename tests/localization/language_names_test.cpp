// The built-in name table: lookups by prefix and id, and the ids this program assigns itself.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "localization/language_file.h"
#include "localization/language_names.h"

namespace tolvik {
namespace {

TEST(LanguageNames, EveryNameIsFoundByItsPrefixAndId) {
    for (const LanguageName& entry : LanguageNameTable) {
        SCOPED_TRACE(entry.name);
        const std::string_view prefix = LanguageNamePrefix(entry.name);
        ASSERT_NE(prefix.size(), std::string_view(entry.name).size()) << "name without ':'";
        EXPECT_LT(std::strlen(entry.name), LanguageNameSize);
        const LanguageName* found = FindLanguageName(prefix, entry.id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, entry.id);
        EXPECT_EQ(LanguageNamePrefix(found->name), prefix);
        // Only SIZE and CAPTION share an id (0); every other name is found as itself.
        if (entry.id != 0) {
            EXPECT_STREQ(found->name, entry.name);
        }
    }
}

TEST(LanguageNames, LookupCases) {
    struct Case {
        std::string_view prefix;
        int id;
        const char* name; // null: not found
    };
    const Case cases[] = {
        {"s", 5101, "s:IDS_UNINSTTITLE"},
        {"s", 5135, "s:IDS_INSTHELP6"},
        {"s", 5172, "s:IDS_INSTINFOSETTINGS"},
        {"$SETUPDLG", 5101, "$SETUPDLG:IDC_ASSOCZOV"},
        {"$SETUPDLG", 5102, "$SETUPDLG:IDC_ASSOCZIP"},
        {"$SETUPDLG", 1, "$SETUPDLG:IDOK"},
        {"$SETUPDLG", 9, "$SETUPDLG:IDHELP"},
        {"$DONEDLG", 5103, "$DONEDLG:IDC_WHATSNEW"},
        {"$SETUPCONTEXTITEMS", 2, "$SETUPCONTEXTITEMS:IDCANCEL"},
        // Ids the table lacks, and prefixes that are not whole prefixes.
        {"s", 5111, nullptr},
        {"s", 0, nullptr},
        {"s", -5101, nullptr},
        {"$DONEDLG", 5101, nullptr},
        {"$SETUPDLG", 2, nullptr},
        {"S", 5101, nullptr},
        {"s:", 5101, nullptr},
        {"", 5101, nullptr},
        {"$SETUPDL", 5102, nullptr},
        {"$SETUPDLGX", 5102, nullptr},
        {"$setupdlg", 5102, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prefix << " " << c.id);
        const LanguageName* found = FindLanguageName(c.prefix, c.id);
        if (c.name == nullptr) {
            EXPECT_EQ(found, nullptr) << found->name;
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->name, c.name);
        }
    }
    // SIZE and CAPTION come back for id 0 under their dialog's prefix.
    const LanguageName* zero = FindLanguageName("$DONEDLG", 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(std::string_view(zero->name) == "$DONEDLG:SIZE" ||
                std::string_view(zero->name) == "$DONEDLG:CAPTION");
}

TEST(LanguageNames, TableOrderAndAssignedIds) {
    // The dialog walk applies texts in table order; the table starts with the strings.
    EXPECT_STREQ(LanguageNameTable[0].name, "s:IDS_UNINSTTITLE");
    EXPECT_STREQ(std::end(LanguageNameTable)[-1].name, "$SETUPCONTEXTITEMS:IDHELP");
    EXPECT_EQ(std::size(LanguageNameTable), 110u);

    std::set<std::string_view> names;
    for (const LanguageName& entry : LanguageNameTable)
        EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;

    EXPECT_STREQ(FindLanguageName("s", IDS_WARN32BIT)->name, "s:IDS_WARN32BIT");
    EXPECT_STREQ(FindLanguageName("s", IDS_INSTREBOOTREQUIRED)->name, "s:IDS_INSTREBOOTREQUIRED");
    EXPECT_STREQ(FindLanguageName("s", IDS_32BIT)->name, "s:IDS_32BIT");
    EXPECT_STREQ(FindLanguageName("$SETUPDLG", IDC_ASSOCWITH)->name, "$SETUPDLG:IDC_ASSOCWITH");

    // The context menu items dialog's controls are numbered from IDC_CONTEXTMENUITEMS on, in
    // table order.
    int expected = IDC_CONTEXTMENUITEMS;
    int controls = 0;
    for (const LanguageName& entry : LanguageNameTable) {
        const std::string_view name = entry.name;
        if (name.starts_with("$SETUPCONTEXTITEMS:IDC_")) {
            EXPECT_EQ(entry.id, expected++) << entry.name;
            ++controls;
        }
    }
    EXPECT_EQ(controls, 30);
    EXPECT_EQ(IDC_CONTEXTALWAYSARCTITLE, IDC_CONTEXTMENUITEMS + 29);
}

} // namespace
} // namespace tolvik
