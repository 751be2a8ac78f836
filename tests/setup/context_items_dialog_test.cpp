// The context menu items dialog, run for real: what it shows for the values in the registry, what
// OK writes back, what Cancel leaves alone, and the Windows 11 top-level items.
#include "common/dialog_driver.h"

#include "common/fixtures.h"
#include "files/paths.h"
#include "integration/associations.h"
#include "setup/context_items_dialog.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::test;

const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring MenuKey = L"Software\\Tolvik\\Setup\\MenuItems";
const std::wstring TopKey = L"Software\\Tolvik\\Setup\\TopMenuItems";

// Numbers under one key, by value name.
using Numbers = std::map<std::wstring, DWORD>;

// Every value under a key (all numbers here, but any type is read): name -> type and data.
using RawValues = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

RawValues ReadAllValues(const std::wstring& path) {
    RawValues values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[8192];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        values[name] = {type, std::vector<BYTE>(data, data + size)};
    }
    RegCloseKey(key);
    return values;
}

Numbers ReadNumbers(const std::wstring& path) {
    Numbers numbers;
    for (const auto& [name, value] : ReadAllValues(path)) {
        if (value.first == REG_DWORD && value.second.size() == sizeof(DWORD))
            numbers[name] = *reinterpret_cast<const DWORD*>(value.second.data());
    }
    return numbers;
}

void WriteNumbers(const std::wstring& path, const Numbers& numbers) {
    for (const auto& [name, value] : numbers)
        ASSERT_EQ(WriteValue(HKEY_CURRENT_USER, path, name, REG_DWORD, &value, sizeof value),
                  ERROR_SUCCESS);
}

std::optional<std::wstring> ReadMasks() {
    std::wstring text;
    if (!ReadString(HKEY_CURRENT_USER, MenuKey, AlwaysArcValueName, text))
        return std::nullopt;
    return text;
}

// The contract with the shell extension, as README.md spells it out: value names, defaults, and
// which main items hide while the top-level list shows ("Setup\MenuItems"), or the group of a
// top-level item ("Setup\TopMenuItems"). Written out here, never taken from the program's tables.
struct ContractItem {
    const wchar_t* valueName;
    DWORD defaultValue;
    int hiddenOrGroup; // main items: 1 when hidden with the top-level list; top-level: the group
};
const ContractItem MainContract[] = {
    {L"ExtrTo", 1, 1},   {L"ExtrHere", 1, 1},   {L"Extr", 1, 1},     {L"ExtrSep", 0, 1},
    {L"OpenSFX", 1, 0},  {L"OpenArc", 0, 0},    {L"AddTo", 1, 1},    {L"AddArc", 1, 1},
    {L"EmailArc", 0, 0}, {L"EmailOpt", 0, 0},   {L"Test", 0, 0},     {L"Convert", 0, 0},
    {L"NewZOV", 1, 0},   {L"NewZIP", 1, 0},     {L"DragAdd", 1, 0},  {L"DragExtr", 1, 0},
    {L"SFXLocal", 1, 0}, {L"SFXNetwork", 0, 0}, {L"SFXOther", 1, 0},
};
const ContractItem TopContract[] = {
    {L"Extr", 0, 1},    {L"ExtrTo", 1, 1}, {L"ExtrHere", 0, 1},
    {L"ExtrSep", 0, 1}, {L"AddArc", 1, 2}, {L"AddTo", 0, 2},
};

// The defaults of the main items, by value name.
Numbers MainDefaults() {
    Numbers numbers;
    for (const ContractItem& item : MainContract)
        numbers[item.valueName] = item.defaultValue;
    return numbers;
}

// What the dialog showed: each check box by control id, and the masks.
struct Shown {
    std::map<int, bool> visible;
    std::map<int, bool> checked;
    std::wstring masks;
};

Shown ReadDialog(HWND dialog) {
    Shown shown;
    for (const ContextMenuItem& item : ContextMenuItems) {
        shown.visible[item.controlId] = ItemVisible(dialog, item.controlId);
        shown.checked[item.controlId] = ItemChecked(dialog, item.controlId);
    }
    for (const TopContextMenuItem& item : TopContextMenuItems) {
        shown.visible[item.controlId] = ItemVisible(dialog, item.controlId);
        shown.checked[item.controlId] = ItemChecked(dialog, item.controlId);
    }
    shown.masks = ItemText(dialog, IDC_CONTEXTALWAYSARC);
    return shown;
}

int MainControl(const wchar_t* valueName) {
    for (const ContextMenuItem& item : ContextMenuItems) {
        if (std::wstring_view(item.valueName) == valueName)
            return item.controlId;
    }
    return 0;
}

class ContextItemsDialog : public testing::Test {
  protected:
    void SetUp() override {
        UseProgramResources();
        ResetVersionCachesForTests();
    }
    void TearDown() override { ResetVersionCachesForTests(); }

    static void OnWindows11() {
        SetVersionOverrideForTests({10, 0, 22631, L"Microsoft Windows 11 Pro"});
    }

    // Opens the dialog, reads what it shows, runs act on it and presses the button that ends it.
    static ModalRun Run(bool cascaded, Shown& shown, const std::function<void(HWND)>& act,
                        int endWith = IDOK) {
        return RunModal([&] { return ShowContextItemsDialog(nullptr, cascaded); },
                        [&](HWND dialog) {
                            shown = ReadDialog(dialog);
                            if (act)
                                act(dialog);
                            PostMessageW(dialog, WM_COMMAND, endWith, 0);
                        });
    }

    ScratchRegKey product_{HKEY_CURRENT_USER, ProductKey};
};

// The program's tables hold the names, defaults and groups the shell extension reads, in the
// README's order.
TEST(ContextMenuItemTables, NamesAndDefaultsAreThoseTheShellExtensionReads) {
    ASSERT_EQ(std::size(ContextMenuItems), std::size(MainContract));
    for (std::size_t i = 0; i < std::size(MainContract); ++i) {
        const ContractItem& expected = MainContract[i];
        SCOPED_TRACE(testing::Message() << "Setup\\MenuItems row " << i);
        EXPECT_EQ(std::wstring(ContextMenuItems[i].valueName), expected.valueName);
        EXPECT_EQ(ContextMenuItems[i].defaultValue, expected.defaultValue);
        EXPECT_EQ(ContextMenuItems[i].hiddenWithTopItems, expected.hiddenOrGroup == 1);
    }
    ASSERT_EQ(std::size(TopContextMenuItems), std::size(TopContract));
    for (std::size_t i = 0; i < std::size(TopContract); ++i) {
        const ContractItem& expected = TopContract[i];
        SCOPED_TRACE(testing::Message() << "Setup\\TopMenuItems row " << i);
        EXPECT_EQ(std::wstring(TopContextMenuItems[i].valueName), expected.valueName);
        EXPECT_EQ(TopContextMenuItems[i].defaultValue, expected.defaultValue);
        EXPECT_EQ(TopContextMenuItems[i].group, expected.hiddenOrGroup);
    }
    EXPECT_EQ(std::wstring(AlwaysArcValueName), L"AlwaysArc");
    EXPECT_EQ(std::wstring(AlwaysArcDefault), L"*.iso");
}

// The tables agree with themselves: every check box once, each top-level row paired with a main
// row of the same command whose check box it replaces, and groups that are never "no group".
TEST(ContextMenuItemTables, EveryItemHasItsOwnCheckBoxAndTopItemsPairWithMainItems) {
    ASSERT_EQ(std::size(ContextMenuItems), 19u);
    ASSERT_EQ(std::size(TopContextMenuItems), 6u);
    std::set<int> controls;
    std::set<std::wstring> mainNames;
    std::set<std::wstring> hiddenNames;
    for (const ContextMenuItem& item : ContextMenuItems) {
        EXPECT_TRUE(controls.insert(item.controlId).second) << item.controlId;
        EXPECT_TRUE(mainNames.insert(item.valueName).second);
        EXPECT_LE(item.defaultValue, 1u);
        if (item.hiddenWithTopItems)
            hiddenNames.insert(item.valueName);
    }
    // The control names pair the top-level rows with these main rows.
    const std::map<int, int> pairs = {
        {IDC_CONTEXTTOPEXTRACT, IDC_CONTEXTEXTRACT},
        {IDC_CONTEXTTOPEXTRACTTO, IDC_CONTEXTEXTRACTTO},
        {IDC_CONTEXTTOPEXTRACTHERE, IDC_CONTEXTEXTRACTHERE},
        {IDC_CONTEXTTOPEXTRACTSEPARATE, IDC_CONTEXTEXTRACTSEPARATE},
        {IDC_CONTEXTTOPADDARC, IDC_CONTEXTADDARC},
        {IDC_CONTEXTTOPADD, IDC_CONTEXTADD},
    };
    std::set<std::wstring> topNames;
    for (const TopContextMenuItem& item : TopContextMenuItems) {
        EXPECT_TRUE(controls.insert(item.controlId).second) << item.controlId;
        EXPECT_TRUE(topNames.insert(item.valueName).second);
        EXPECT_NE(item.group, -1);
        ASSERT_EQ(pairs.count(item.controlId), 1u) << item.controlId;
        EXPECT_EQ(MainControl(item.valueName), pairs.at(item.controlId))
            << "top-level value names are those of the main item of the same command";
    }
    EXPECT_EQ(topNames, hiddenNames) << "exactly the main items with a top-level twin hide";
}

// Wherever the top-level list is not offered, the main list is complete and loads its defaults,
// and "Setup\TopMenuItems" is neither read nor written: values stored there stay as they were.
TEST_F(ContextItemsDialog, WithoutTopLevelListMainItemsShowAndSaveDefaults) {
    struct Case {
        const char* label;
        bool windows11;
        bool cascaded;
    };
    const Case cases[] = {
        {"Windows 10, cascaded menu off", false, false},
        {"Windows 10, cascaded menu on", false, true},
        {"Windows 11, cascaded menu on", true, true},
    };
    const Numbers storedTop = {{L"Extr", 7}, {L"AddTo", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchRegKey product(HKEY_CURRENT_USER, ProductKey);
        ResetVersionCachesForTests();
        if (c.windows11)
            OnWindows11();
        WriteNumbers(TopKey, storedTop);

        Shown shown;
        const ModalRun run = Run(c.cascaded, shown, nullptr);

        ASSERT_TRUE(run.driven);
        EXPECT_EQ(run.result, 1);
        for (const ContextMenuItem& item : ContextMenuItems) {
            EXPECT_TRUE(shown.visible[item.controlId]) << item.controlId;
            EXPECT_EQ(shown.checked[item.controlId], item.defaultValue != 0) << item.controlId;
        }
        for (const TopContextMenuItem& item : TopContextMenuItems)
            EXPECT_FALSE(shown.visible[item.controlId]) << item.controlId;
        EXPECT_EQ(shown.masks, L"*.iso");

        EXPECT_EQ(ReadNumbers(MenuKey), MainDefaults());
        EXPECT_EQ(ReadMasks(), std::optional<std::wstring>(L"*.iso"));
        EXPECT_EQ(ReadNumbers(TopKey), storedTop);
    }
}

// Stored values, what the dialog shows for them, the user's changes, and what OK writes.
TEST_F(ContextItemsDialog, StoredChoicesAreShownAndOkWritesTheChanges) {
    // Values not listed are missing and take their defaults. A stored number other than 0 and 1
    // shows as checked and is written back as 1.
    const Numbers stored = {{L"ExtrTo", 0}, {L"Extr", 0},     {L"Test", 1},       {L"NewZIP", 1},
                            {L"NewZOV", 0}, {L"EmailArc", 5}, {L"SFXNetwork", 1}, {L"DragExtr", 0}};
    WriteNumbers(MenuKey, stored);
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, MenuKey, AlwaysArcValueName, L"*.img;*.vhd"),
              ERROR_SUCCESS);

    Shown shown;
    const ModalRun run = Run(false, shown, [](HWND dialog) {
        Click(dialog, IDC_CONTEXTTEST);        // on -> off
        Click(dialog, IDC_CONTEXTOPENARC);     // default off -> on
        Click(dialog, IDC_CONTEXTDRAGEXTRACT); // off -> on
        SetDlgItemTextW(dialog, IDC_CONTEXTALWAYSARC, L"");
    });

    ASSERT_TRUE(run.driven);
    EXPECT_EQ(run.result, 1);
    Numbers expectedShown = MainDefaults();
    for (const auto& [name, value] : stored)
        expectedShown[name] = value != 0 ? 1 : 0;
    for (const ContextMenuItem& item : ContextMenuItems)
        EXPECT_EQ(shown.checked[item.controlId], expectedShown[item.valueName] != 0)
            << item.controlId;
    EXPECT_EQ(shown.masks, L"*.img;*.vhd");

    Numbers expectedSaved = expectedShown;
    expectedSaved[L"Test"] = 0;
    expectedSaved[L"OpenArc"] = 1;
    expectedSaved[L"DragExtr"] = 1;
    EXPECT_EQ(ReadNumbers(MenuKey), expectedSaved);
    EXPECT_EQ(ReadMasks(), std::optional<std::wstring>(L"")) << "an empty mask field is saved";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TopKey));

    // The empty masks stay empty: the default applies only to a missing value.
    Shown again;
    const ModalRun second = Run(false, again, nullptr, IDCANCEL);
    ASSERT_TRUE(second.driven);
    EXPECT_EQ(again.masks, L"");
    EXPECT_TRUE(again.checked[IDC_CONTEXTOPENARC]);
    EXPECT_FALSE(again.checked[IDC_CONTEXTTEST]);
}

// Windows 11 with the cascaded menu off: the top-level list replaces its six main twins, at most
// one item of a group shows checked, and OK writes both lists, the hidden main items as loaded.
TEST_F(ContextItemsDialog, Windows11TopLevelItems) {
    OnWindows11();
    // Extract group: "Extr" is on, so the later rows of the group are not loaded and show off,
    // whatever is stored. Add group: "AddArc" is off, so "AddTo" is loaded.
    WriteNumbers(TopKey,
                 {{L"Extr", 1}, {L"ExtrTo", 1}, {L"ExtrSep", 1}, {L"AddArc", 0}, {L"AddTo", 1}});
    WriteNumbers(MenuKey, {{L"ExtrTo", 0}, {L"AddTo", 0}, {L"ExtrHere", 1}});

    Shown shown;
    const ModalRun run = Run(false, shown, [](HWND dialog) {
        Click(dialog, IDC_CONTEXTTOPEXTRACTHERE); // a second item of the group: both stay on
    });

    ASSERT_TRUE(run.driven);
    EXPECT_EQ(run.result, 1);
    for (const ContextMenuItem& item : ContextMenuItems)
        EXPECT_EQ(shown.visible[item.controlId], !item.hiddenWithTopItems) << item.controlId;
    const std::map<int, bool> topShown = {
        {IDC_CONTEXTTOPEXTRACT, true},      {IDC_CONTEXTTOPEXTRACTTO, false},
        {IDC_CONTEXTTOPEXTRACTHERE, false}, {IDC_CONTEXTTOPEXTRACTSEPARATE, false},
        {IDC_CONTEXTTOPADDARC, false},      {IDC_CONTEXTTOPADD, true},
    };
    for (const auto& [control, checked] : topShown) {
        EXPECT_TRUE(shown.visible[control]) << control;
        EXPECT_EQ(shown.checked[control], checked) << control;
    }

    const Numbers expectedTop = {{L"Extr", 1},    {L"ExtrTo", 0}, {L"ExtrHere", 1},
                                 {L"ExtrSep", 0}, {L"AddArc", 0}, {L"AddTo", 1}};
    EXPECT_EQ(ReadNumbers(TopKey), expectedTop);
    Numbers expectedMain = MainDefaults();
    expectedMain[L"ExtrTo"] = 0; // hidden, saved as loaded
    expectedMain[L"AddTo"] = 0;
    expectedMain[L"ExtrHere"] = 1;
    EXPECT_EQ(ReadNumbers(MenuKey), expectedMain);
}

// Cancel after changing every kind of choice leaves the registry exactly as it was, whether the
// keys were missing or held values.
TEST_F(ContextItemsDialog, CancelWritesNothing) {
    struct Case {
        const char* label;
        bool storeValues;
    };
    for (const Case& c : {Case{"nothing stored", false}, Case{"values stored", true}}) {
        SCOPED_TRACE(c.label);
        ScratchRegKey product(HKEY_CURRENT_USER, ProductKey);
        ResetVersionCachesForTests();
        OnWindows11();
        if (c.storeValues) {
            WriteNumbers(MenuKey, {{L"Test", 1}, {L"Convert", 0}, {L"ExtrTo", 1}});
            WriteNumbers(TopKey, {{L"AddArc", 1}});
            ASSERT_EQ(WriteString(HKEY_CURRENT_USER, MenuKey, AlwaysArcValueName, L"*.dmg"),
                      ERROR_SUCCESS);
        }
        const RawValues menuBefore = ReadAllValues(MenuKey);
        const RawValues topBefore = ReadAllValues(TopKey);
        const bool menuKeyBefore = KeyExists(HKEY_CURRENT_USER, MenuKey);
        const bool topKeyBefore = KeyExists(HKEY_CURRENT_USER, TopKey);

        Shown shown;
        const ModalRun run = Run(
            false, shown,
            [](HWND dialog) {
                Click(dialog, IDC_CONTEXTTEST);
                Click(dialog, IDC_CONTEXTCONVERT);
                Click(dialog, IDC_CONTEXTTOPADDARC);
                Click(dialog, IDC_CONTEXTTOPEXTRACTHERE);
                SetDlgItemTextW(dialog, IDC_CONTEXTALWAYSARC, L"*.changed");
            },
            IDCANCEL);

        ASSERT_TRUE(run.driven);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, MenuKey), menuKeyBefore);
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, TopKey), topKeyBefore);
        EXPECT_EQ(ReadAllValues(MenuKey), menuBefore);
        EXPECT_EQ(ReadAllValues(TopKey), topBefore);
    }
}

// The "New" menu entries: on a fresh system the dialog shows each one as setup makes it, and OK
// without a change leaves setup making it just the same.
TEST_F(ContextItemsDialog, NewMenuEntriesShowAndStayAsSetupMakesThem) {
    struct Case {
        const char* label;
        const wchar_t* extension;
        const wchar_t* valueName;
        int control;
        bool zovGroup;
        std::wstring_view templateName;
    };
    const Case cases[] = {
        {"zov", L".zov", L"NewZOV", IDC_CONTEXTNEWZOV, true, ZovTemplateName},
        {"zip", L".zip", L"NewZIP", IDC_CONTEXTNEWZIP, false, ZipTemplateName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchRegKey product(HKEY_CURRENT_USER, ProductKey);
        RestoredRegKey extension(HKEY_CLASSES_ROOT, c.extension);
        const std::wstring templatePath = test::BinFile(c.templateName);
        ScopeExit removeTemplate([&] { DeleteFileW(templatePath.c_str()); });
        const std::wstring shellNew = std::wstring(c.extension) + L"\\ShellNew";
        auto setupMakesEntry = [&] {
            ApplyAssociation(test::TestInstallation(), c.extension, true, true, c.zovGroup,
                             !c.zovGroup);
            std::wstring fileName;
            const bool made = ReadString(HKEY_CLASSES_ROOT, shellNew, L"FileName", fileName) &&
                              fileName == templatePath;
            ApplyAssociation(test::TestInstallation(), c.extension, false, true, c.zovGroup,
                             !c.zovGroup);
            return made;
        };

        const bool madeOnFreshSystem = setupMakesEntry();
        EXPECT_TRUE(madeOnFreshSystem) << "an associated extension gets its entry by default";
        Shown shown;
        const ModalRun run = Run(true, shown, nullptr);
        ASSERT_TRUE(run.driven);
        EXPECT_EQ(shown.checked[c.control], madeOnFreshSystem);
        EXPECT_EQ(ReadNumbers(MenuKey)[c.valueName], madeOnFreshSystem ? 1u : 0u);
        EXPECT_EQ(setupMakesEntry(), madeOnFreshSystem) << "OK without a change changed setup";
    }
}

// Masks longer than 1,023 characters: shown cut when stored longer, and saved cut when typed
// longer.
TEST_F(ContextItemsDialog, MasksAreCutAt1023Characters) {
    std::wstring longMasks;
    while (longMasks.size() < 2000)
        longMasks += L"*.m" + std::to_wstring(longMasks.size()) + L";";
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, MenuKey, AlwaysArcValueName, longMasks),
              ERROR_SUCCESS);
    std::wstring typed(1500, L'x');
    typed[0] = L'*';

    Shown shown;
    const ModalRun run = Run(false, shown, [&typed](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_CONTEXTALWAYSARC, typed.c_str());
    });

    ASSERT_TRUE(run.driven);
    EXPECT_EQ(shown.masks, longMasks.substr(0, MaxMaskLength));
    EXPECT_EQ(ReadMasks(), std::optional<std::wstring>(typed.substr(0, MaxMaskLength)));
}

// The template holds every check box the tables name, the masks field and the three buttons.
TEST_F(ContextItemsDialog, TemplateHoldsEveryControl) {
    std::vector<int> missing;
    const ModalRun run = RunModal([] { return ShowContextItemsDialog(nullptr, true); },
                                  [&missing](HWND dialog) {
                                      std::vector<int> ids = {IDC_CONTEXTALWAYSARC,
                                                              IDC_CONTEXTALWAYSARCTITLE,
                                                              IDC_CONTEXTMENUITEMS,
                                                              IDC_CONTEXTNEWMENU,
                                                              IDC_CONTEXTDROPMENU,
                                                              IDC_CONTEXTSFXARCHIVES,
                                                              IDOK,
                                                              IDCANCEL,
                                                              IDHELP};
                                      for (const ContextMenuItem& item : ContextMenuItems)
                                          ids.push_back(item.controlId);
                                      for (const TopContextMenuItem& item : TopContextMenuItems)
                                          ids.push_back(item.controlId);
                                      for (int id : ids) {
                                          if (GetDlgItem(dialog, id) == nullptr)
                                              missing.push_back(id);
                                      }
                                      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                                  });
    ASSERT_TRUE(run.driven);
    EXPECT_EQ(missing, std::vector<int>{});
}

} // namespace
