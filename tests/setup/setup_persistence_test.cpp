// The setup choices in the registry: defaults, the rules for ".jar", ".iso" and the Windows 11
// cascaded menu, and exactly what saving writes.
#include "setup/setup_persistence.h"

#include "model/association_groups.h"
#include "model/setup_options.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include "common/setup_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

constexpr std::size_t Jar = 11;
constexpr std::size_t Iso = 12;

const std::wstring SetupKey = L"Software\\Tolvik\\Setup";

std::wstring GroupKey(std::size_t group) {
    return SetupKey + L"\\" + std::wstring(AssociationGroups[group].keyExtension);
}

void StoreNumber(const std::wstring& key, const std::wstring& name, DWORD value) {
    ASSERT_EQ(WriteValue(HKCU, key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

std::string Describe(const SetupOptions& o) {
    std::string text = "Associate ";
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        text += o.Associate[i] ? '1' : '0';
    text += " Desktop " + std::to_string(o.Desktop) + " StartMenu " + std::to_string(o.StartMenu) +
            " Programs " + std::to_string(o.Programs) + " ShellExt " + std::to_string(o.ShellExt) +
            " Cascaded " + std::to_string(o.CascadedMenu) + " Icons " +
            std::to_string(o.MenuIcons) + " Legacy " + std::to_string(o.LegacyMenu) + " ExtAll " +
            std::to_string(o.ExtAll);
    return text;
}

// A clean product key and ".jar"/".iso" without an owner; the Windows version as a test states it.
class SetupPersistence : public testing::Test {
  protected:
    void TearDown() override { ResetVersionCachesForTests(); }

    static void SetWindows(bool windows11) {
        ResetVersionCachesForTests();
        if (windows11)
            SetVersionOverrideForTests({10, 0, 22631, L"Microsoft Windows 11 Pro"});
        else
            SetVersionOverrideForTests({10, 0, 19045, L"Microsoft Windows 10 Pro"});
    }

    ComScope com_;
    RestoredRegKey product_{HKCU, L"Software\\Tolvik"};
    RestoredRegKey jar_{HKCR, L".jar"};
    RestoredRegKey iso_{HKCR, L".iso"};
};

// What a first run loads on a system where nobody owns ".jar" and ".iso".
SetupOptions FirstRunChoices(bool windows11) {
    SetupOptions o;
    o.Associate.fill(false);
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        o.Associate[i] = i != Jar;
    o.Programs = true;
    o.ShellExt = true;
    o.MenuIcons = true;
    o.CascadedMenu = windows11;
    return o;
}

TEST_F(SetupPersistence, LoadGivesDefaultsAndAppliesTheRulesForJarIsoAndTheCascadedMenu) {
    struct Stored {
        std::wstring key;
        std::wstring name;
        DWORD value;
    };
    struct Case {
        const char* what;
        bool windows11;
        std::optional<std::wstring> jarOwner; // default value of HKCR\.jar; nullopt: no key
        std::optional<std::wstring> isoOwner;
        std::vector<Stored> stored;
        std::function<void(SetupOptions&)> expect; // changes to FirstRunChoices
    };
    const std::wstring links = SetupKey + L"\\Links";
    const Case cases[] = {
        {"first run, Windows 10", false, {}, {}, {}, [](SetupOptions&) {}},
        {"first run, Windows 11: cascaded", true, {}, {}, {}, [](SetupOptions&) {}},
        {"first run, .iso owned by another program",
         false,
         {},
         L"Other.DiskImage",
         {},
         [](SetupOptions& o) { o.Associate[Iso] = false; }},
        {"empty owners count as none", false, L"", L"", {}, [](SetupOptions&) {}},
        {"owner too long for the buffer still owns .iso",
         false,
         {},
         std::wstring(120, L'x'),
         {},
         [](SetupOptions& o) { o.Associate[Iso] = false; }},
        {".jar and .iso already ours keep the stored choice",
         false,
         L"Tolvik",
         L"tolvik.zip",
         {{GroupKey(Iso), L"Set", 0}},
         [](SetupOptions& o) {
             o.Associate[Jar] = true;
             o.Associate[Iso] = false;
         }},
        {"stored .jar on while another program owns it",
         false,
         L"Java.Archive",
         {},
         {{GroupKey(Jar), L"Set", 1}},
         [](SetupOptions&) {}},
        {"stored .jar on, nobody owns it",
         false,
         {},
         {},
         {{GroupKey(Jar), L"Set", 1}},
         [](SetupOptions&) {}},
        {"stored .iso off, nobody owns it",
         false,
         {},
         {},
         {{GroupKey(Iso), L"Set", 0}},
         [](SetupOptions& o) { o.Associate[Iso] = false; }},
        {"the recovery file type does not make .iso ours",
         false,
         {},
         L"Tolvik.REV",
         {{GroupKey(Iso), L"Set", 1}},
         [](SetupOptions& o) { o.Associate[Iso] = false; }},
        {"stored choices; any non-zero number is on",
         false,
         {},
         {},
         {{GroupKey(0), L"Set", 0},
          {GroupKey(4), L"Set", 2},
          {GroupKey(17), L"Set", 0},
          {links, L"Desktop", 0xFFFFFFFF},
          {links, L"StartMenu", 1},
          {links, L"Programs", 0},
          {SetupKey, L"ShellExt", 0},
          {SetupKey, L"MenuIcons", 0},
          {SetupKey, L"LegacyMenu", 7}},
         [](SetupOptions& o) {
             o.Associate[0] = false;
             o.Associate[17] = false;
             o.Desktop = true;
             o.StartMenu = true;
             o.Programs = false;
             o.ShellExt = false;
             o.MenuIcons = false;
             o.LegacyMenu = true;
         }},
        {"Windows 10: stored cascaded on",
         false,
         {},
         {},
         {{SetupKey, L"CascadedMenu", 1}},
         [](SetupOptions& o) { o.CascadedMenu = true; }},
        {"Windows 11: cascaded off without the package is on",
         true,
         {},
         {},
         {{SetupKey, L"CascadedMenu", 0}},
         [](SetupOptions&) {}},
        {"Windows 11: cascaded off with the package stays off",
         true,
         {},
         {},
         {{SetupKey, L"CascadedMenu", 0}, {SetupKey, L"NewContextMenu", 1}},
         [](SetupOptions& o) { o.CascadedMenu = false; }},
        {"Windows 11: package installed, nothing stored: the default is on",
         true,
         {},
         {},
         {{SetupKey, L"NewContextMenu", 1}},
         [](SetupOptions&) {}},
        {"Windows 11: package removed again",
         true,
         {},
         {},
         {{SetupKey, L"CascadedMenu", 0}, {SetupKey, L"NewContextMenu", 0}},
         [](SetupOptions&) {}},
        {"Windows 10: the package value is not looked at",
         false,
         {},
         {},
         {{SetupKey, L"CascadedMenu", 0}, {SetupKey, L"NewContextMenu", 1}},
         [](SetupOptions&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteKeyTree(HKCU, L"Software\\Tolvik");
        DeleteKeyTree(HKCR, L".jar");
        DeleteKeyTree(HKCR, L".iso");
        SetWindows(c.windows11);
        if (c.jarOwner) {
            ASSERT_EQ(WriteString(HKCR, L".jar", L"", *c.jarOwner), ERROR_SUCCESS);
        }
        if (c.isoOwner) {
            ASSERT_EQ(WriteString(HKCR, L".iso", L"", *c.isoOwner), ERROR_SUCCESS);
        }
        for (const Stored& s : c.stored)
            StoreNumber(s.key, s.name, s.value);

        SetupOptions expected = FirstRunChoices(c.windows11);
        c.expect(expected);
        SetupOptions loaded;
        loaded.ExtAll = true; // whatever the record held: never loaded as true
        loaded.Reserved2 = true;
        LoadSetupOptions(loaded);
        EXPECT_EQ(Describe(loaded), Describe(expected));
        EXPECT_EQ(loaded, expected);
    }
}

// Every value below Software\Tolvik, as "key|name" -> number; a value of another type is kept
// as ~0 so that it shows.
std::map<std::wstring, DWORD> StoredNumbers(const std::wstring& path = L"Software\\Tolvik") {
    std::map<std::wstring, DWORD> numbers;
    RegTreeSnapshot tree = TakeSnapshot(HKCU, path, 0);
    std::function<void(const std::wstring&, const RegTreeSnapshot&)> walk =
        [&](const std::wstring& key, const RegTreeSnapshot& t) {
            for (const auto& [name, value] : t.values) {
                DWORD number = ~DWORD{0};
                if (value.first == REG_DWORD && value.second.size() == sizeof(DWORD))
                    std::memcpy(&number, value.second.data(), sizeof number);
                numbers[key + L"|" + name] = number;
            }
            for (const auto& [child, sub] : t.children)
                walk(key.empty() ? child : key + L"\\" + child, sub);
        };
    walk(L"", tree);
    return numbers;
}

TEST_F(SetupPersistence, SaveWritesExactlyTheChoicesAsOneOrZero) {
    SetWindows(false);
    SetupOptions o;
    for (std::size_t i = 0; i < AssociateFlagCount; ++i)
        o.Associate[i] = i % 3 != 1; // elements 18 and 19 on as well: never written
    o.Desktop = true;
    o.StartMenu = false;
    o.Programs = true;
    o.ShellExt = false;
    o.CascadedMenu = true;
    o.MenuIcons = false;
    o.LegacyMenu = true;
    o.Reserved1 = true;
    o.Reserved2 = true;
    o.ExtAll = true;
    SaveSetupOptions(o);

    std::map<std::wstring, DWORD> expected;
    for (std::size_t i = 0; i < AssociationGroupCount; ++i)
        expected[L"Setup\\" + std::wstring(AssociationGroups[i].keyExtension) + L"|Set"] =
            o.Associate[i] ? 1 : 0;
    expected[L"Setup\\Links|Desktop"] = 1;
    expected[L"Setup\\Links|StartMenu"] = 0;
    expected[L"Setup\\Links|Programs"] = 1;
    expected[L"Setup|ShellExt"] = 0;
    expected[L"Setup|CascadedMenu"] = 1;
    expected[L"Setup|MenuIcons"] = 0;
    expected[L"Setup|LegacyMenu"] = 1;
    EXPECT_EQ(StoredNumbers(), expected) << "nothing more (no ExtAll, no NewContextMenu)";

    // And back: what was saved loads again (".jar" made ours so that its choice stands).
    ASSERT_EQ(WriteString(HKCR, L".jar", L"", L"Tolvik"), ERROR_SUCCESS);
    SetupOptions loaded;
    LoadSetupOptions(loaded);
    SetupOptions want = o;
    want.Associate[18] = want.Associate[19] = false;
    want.Reserved1 = false;
    want.Reserved2 = false;
    want.ExtAll = false;
    EXPECT_EQ(Describe(loaded), Describe(want));
    EXPECT_EQ(loaded, want);
}

TEST_F(SetupPersistence, SaveLeavesTheOtherValuesOfTheSetupKeyAlone) {
    SetWindows(true);
    StoreNumber(SetupKey, L"NewContextMenu", 1);
    StoreNumber(GroupKey(1), L"Exist", 1);
    ASSERT_EQ(WriteString(HKCU, GroupKey(1), L"Type", L"OtherZip.Archive"), ERROR_SUCCESS);
    StoreNumber(SetupKey + L"\\MenuItems", L"NewZIP", 0);

    SaveSetupOptions(SetupOptions{}); // all off
    std::map<std::wstring, DWORD> stored = StoredNumbers();
    EXPECT_EQ(stored[L"Setup|NewContextMenu"], 1u);
    EXPECT_EQ(stored[L"Setup\\.zip|Exist"], 1u);
    EXPECT_EQ(stored[L"Setup\\.zip|Set"], 0u);
    EXPECT_EQ(stored[L"Setup\\MenuItems|NewZIP"], 0u);
    std::wstring type;
    EXPECT_TRUE(ReadString(HKCU, GroupKey(1), L"Type", type));
    EXPECT_EQ(type, L"OtherZip.Archive");
}

} // namespace
