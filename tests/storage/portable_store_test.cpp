// The settings store with a real settings file: where it is found, how the registry layer's
// operations are answered from it, the three switches, and how the file is written back.
#include "integration/associations.h"
#include "support/elevation.h"
#include "storage/registry.h"
#include "storage/settings_store.h"

#include "storage/settings_file_support.h"

#include "common/unix_links.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring Switches =
    L"Global\\AppData=1\r\nGlobal\\Integration=1\r\nGlobal\\SaveSettings=1\r\n";
const std::wstring AppPaths =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe";

const char* RootName(HKEY root) {
    return root == HKEY_CURRENT_USER ? "HKCU" : "HKLM";
}

std::string Narrow(std::wstring_view ascii) {
    return std::string(ascii.begin(), ascii.end());
}

// Every test starts with neither the product's keys nor a settings file, and leaves none.
class PortableStore : public ::testing::Test {
  protected:
    ScratchRegKey user_{HKEY_CURRENT_USER, ProductKey};
    ScratchRegKey machine_{HKEY_LOCAL_MACHINE, ProductKey};
    SettingsFileBeside file_;
};

TEST_F(PortableStore, ProductKeysLiveInTheFileAndNeverReachTheRegistry) {
    file_.WriteText(L"; settings\r\n");
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc", L"*.iso"), 0u);
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 1), 0u);
    EXPECT_EQ(SetRegString(HKEY_LOCAL_MACHINE, L"", L"exe64", L"C:\\T\\Tolvik.exe"), 0u);
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 0), 0u); // replaces

    std::wstring text;
    EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc", text, L"x"));
    EXPECT_EQ(text, L"*.iso");
    EXPECT_EQ(GetRegStringLength(HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc"), 6u);
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 0u);
    // A missing entry: the default, and still no registry access.
    EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"Setup", L"Missing", text, L"fallback"));
    EXPECT_EQ(text, L"fallback");
    EXPECT_EQ(GetRegStringLength(HKEY_CURRENT_USER, L"Setup", L"Missing"), 0u);
    EXPECT_EQ(GetRegNumber(L"Setup", L"Missing", 7), 7u);
    // A small buffer gets as much as fits, terminated.
    wchar_t small[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_TRUE(GetRegStringBuf(HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc", small, L""));
    EXPECT_EQ(std::wstring(small), L"*.i");

    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductKey));
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), L"Global\\AppData=1\r\n"
                            L"Global\\Integration=1\r\n"
                            L"Global\\SaveSettings=1\r\n"
                            L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"\r\n"
                            L"HKCU\\Setup\\ShellExt=0\r\n"
                            L"HKLM\\exe64=\"C:\\T\\Tolvik.exe\"\r\n");
}

TEST_F(PortableStore, OtherKeysStillReachTheRegistryWhileIntegrationIsOn) {
    file_.WriteText(L"Global\\Integration=1\r\n");
    ScratchRegKey outside(HKEY_CURRENT_USER, L"Software\\TolvikPortableOutside");
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside", L"v", L"x"),
              0u);
    std::wstring text;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, outside.Path(), L"v", text));
    EXPECT_EQ(text, L"x");
    EXPECT_TRUE(MachineClassKeyExists(L"CLSID"));
    EXPECT_TRUE(IntegrationAllowed());
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches);
}

TEST_F(PortableStore, IntegrationOffLeavesEverythingOutsideTheFileAlone) {
    file_.WriteText(L"Global\\Integration=0\r\n");
    EXPECT_TRUE(IntegrationAllowed()); // asking does not load the file

    RestoredRegKey appPaths(HKEY_LOCAL_MACHINE, AppPaths.substr(1));
    DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPaths.substr(1));
    EXPECT_EQ(SetRegString(HKEY_LOCAL_MACHINE, AppPaths, L"", L"C:\\T\\Tolvik.exe"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, AppPaths.substr(1)));
    EXPECT_FALSE(IntegrationAllowed());
    EXPECT_FALSE(MachineClassKeyExists(L"CLSID")); // exists, but the store says no

    // Reads give the default, deletions delete nothing.
    ScratchRegKey outside(HKEY_CURRENT_USER, L"Software\\TolvikPortableOutside");
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, outside.Path(), L"v", L"kept"), ERROR_SUCCESS);
    std::wstring text;
    EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside", L"v", text,
                             L"default"));
    EXPECT_EQ(text, L"default");
    EXPECT_EQ(GetRegNumber(L"\\Software\\TolvikPortableOutside", L"v", 3), 3u);
    DeleteRegValue(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside", L"v");
    DeleteRegTree(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside");
    DeleteRegKey(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside");
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, outside.Path(), L"v", text));
    EXPECT_EQ(text, L"kept");

    // The product's own settings still go into the file.
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 1), 0u);
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), L"Global\\AppData=1\r\n"
                            L"Global\\Integration=0\r\n"
                            L"Global\\SaveSettings=1\r\n"
                            L"HKCU\\Setup\\ShellExt=1\r\n");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
}

TEST_F(PortableStore, SaveSettingsOffChangesOnlyTheMemory) {
    const std::string original =
        Utf16File(L"Global\\SaveSettings=0\r\nHKCU\\Setup\\ShellExt=1\r\n");
    file_.Write(original);
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 1u);
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 0), 0u);
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 0u);
    DeleteRegTree(HKEY_CURRENT_USER, L"");
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 7u);
    EXPECT_FALSE(SaveSettingsStore());
    {
        SettingsStore another; // what happens at the end of the program
        another.SetFolder(test::BinDir());
        DWORD result = MAXDWORD;
        EXPECT_TRUE(another.SetNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 5, result));
        EXPECT_EQ(result, 0u);
    }
    EXPECT_EQ(file_.Bytes(), original);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
}

TEST_F(PortableStore, TheEndOfTheProgramSavesTheFile) {
    file_.WriteText(L"HKCU\\Setup\\ShellExt=1\r\n");
    {
        SettingsStore store;
        store.SetFolder(test::BinDir());
        DWORD result = MAXDWORD;
        EXPECT_TRUE(store.SetNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 0, result));
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(store.Active());
    }
    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\Setup\\ShellExt=0\r\n");
}

TEST_F(PortableStore, ACommentOnlyFileBecomesTheThreeSwitchLines) {
    file_.Write("; Tolvik settings\r\n[Global]\r\n  Indented=1\r\n\r\n");
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 7u);
    EXPECT_TRUE(GetSettingsStore().Active());
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Bytes(), Utf16File(Switches));
    EXPECT_EQ(LeftoversBeside(file_.Path()), 0);
}

TEST_F(PortableStore, SwitchesReadAsZeroOrOne) {
    const struct {
        const char* line;
        const wchar_t* integration;
    } cases[] = {
        {"Global\\Integration=7", L"Global\\Integration=1"},
        {"Global\\Integration=0", L"Global\\Integration=0"},
        {"Global\\Integration=-1", L"Global\\Integration=1"},
        {"Global\\Integration=off", L"Global\\Integration=0"}, // no digits: 0
        {"Global\\Integration=\"0\"", L"Global\\Integration=0"},
        {"Global\\Integration=4294967296", L"Global\\Integration=0"}, // its low 32 bits
        {"; no switch at all", L"Global\\Integration=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        GetSettingsStore().Clear();
        file_.Write(std::string(c.line) + "\r\n");
        GetSettingsStore().Load();
        ASSERT_TRUE(GetSettingsStore().Active());
        ASSERT_TRUE(SaveSettingsStore());
        EXPECT_EQ(file_.Text(), L"Global\\AppData=1\r\n" + std::wstring(c.integration) +
                                    L"\r\nGlobal\\SaveSettings=1\r\n");
    }
}

TEST_F(PortableStore, DeletingAKeyTakesItsSubKeysAndNothingThatOnlySharesItsName) {
    file_.WriteText(L"HKCU\\exe64=\"x\"\r\n"
                    L"HKCU\\Setup\\ShellExt=1\r\n"
                    L"HKCU\\Setup\\ShellExt=2\r\n"
                    L"HKCU\\Setup\\ShellExtIcon=3\r\n"
                    L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"\r\n"
                    L"HKCU\\SetupX\\A=4\r\n"
                    L"HKCUX=5\r\n"
                    L"HKLM\\Setup\\ShellExt=6\r\n");
    DeleteRegValue(HKEY_CURRENT_USER, L"Setup", L"ShellExt"); // both of that exact name
    DeleteRegKey(HKEY_CURRENT_USER, L"Setup\\MenuItems");
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCUX=5\r\n"
                                       L"HKCU\\SetupX\\A=4\r\n"
                                       L"HKCU\\Setup\\ShellExtIcon=3\r\n"
                                       L"HKCU\\exe64=\"x\"\r\n"
                                       L"HKLM\\Setup\\ShellExt=6\r\n");
    DeleteRegTree(HKEY_CURRENT_USER, L"Setup");
    DeleteRegTree(HKEY_CURRENT_USER, L"");
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCUX=5\r\nHKLM\\Setup\\ShellExt=6\r\n");
}

// A key of the file exists only through its entries, so it is never empty: deleting it "if
// empty" leaves every entry (its own and its sub-keys') and reports nothing deleted. Outside the
// file the registry answers, unless Integration is off.
TEST_F(PortableStore, AKeyOfTheFileIsNeverDeletedAsEmpty) {
    const std::wstring entries = L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso\"\r\n"
                                 L"HKCU\\Setup\\ShellExt=1\r\n"
                                 L"HKLM\\Setup\\ShellExt=6\r\n";
    for (const wchar_t* integration : {L"1", L"0"}) {
        SCOPED_TRACE(testing::Message() << "Integration " << (integration[0] == L'1'));
        file_.WriteText(std::wstring(L"Global\\Integration=") + integration + L"\r\n" + entries);
        ScratchRegKey outside(HKEY_CURRENT_USER, L"Software\\TolvikPortableOutside");
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, outside.Path().c_str(), 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);

        for (const auto& [root, key] :
             {std::pair{HKEY_CURRENT_USER, L"Setup\\MenuItems"},
              std::pair{HKEY_CURRENT_USER, L"Setup"}, std::pair{HKEY_CURRENT_USER, L""},
              std::pair{HKEY_LOCAL_MACHINE, L"Setup"}, std::pair{HKEY_CURRENT_USER, L"Missing"}})
            EXPECT_FALSE(DeleteRegKeyIfEmpty(root, key)) << RootName(root) << "\\" << Narrow(key);
        ASSERT_TRUE(SaveSettingsStore());
        EXPECT_EQ(file_.Text(), std::wstring(L"Global\\AppData=1\r\nGlobal\\Integration=") +
                                    integration + L"\r\nGlobal\\SaveSettings=1\r\n" + entries);

        const bool integrationOn = integration[0] == L'1';
        EXPECT_EQ(DeleteRegKeyIfEmpty(HKEY_CURRENT_USER, L"\\Software\\TolvikPortableOutside"),
                  integrationOn);
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, outside.Path()), !integrationOn);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductKey));
        GetSettingsStore().Clear(); // the next round reads its own file
    }
}

TEST_F(PortableStore, DuplicatesAreKeptAndTheFirstIsTheOneInUse) {
    file_.WriteText(L"HKCU\\A=1\r\nHKCU\\A=2\r\n");
    EXPECT_EQ(GetRegNumber(L"", L"A", 7), 1u);
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"", L"A", 3), 0u);
    EXPECT_EQ(GetRegNumber(L"", L"A", 7), 3u);
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\A=3\r\nHKCU\\A=2\r\n");
}

TEST_F(PortableStore, ValuesSurviveASaveAndAReload) {
    file_.WriteText(L"HKCU\\Data=bin:00FF10\r\n");
    const std::vector<std::wstring> texts = {L"ends in a quote\"",
                                             L"\"",
                                             L"say \"hi\"",
                                             L"",
                                             L"  spaces  ",
                                             L"a=b",
                                             L"Gr\u00fc\u00dfe \u05d0 \U0001F600"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, L"Texts", std::to_wstring(i), texts[i]), 0u);
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"", L"Big", 4294967295u), 0u);
    ASSERT_TRUE(SaveSettingsStore());
    GetSettingsStore().Clear();

    std::wstring text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"Texts", std::to_wstring(i), text, L"?"));
        EXPECT_EQ(text, texts[i]);
    }
    EXPECT_EQ(GetRegNumber(L"", L"Big", 7), 4294967295u);
    EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"", L"Data", text, L"?"));
    EXPECT_EQ(text, L"00FF10");
    EXPECT_NE(file_.Text().find(L"HKCU\\Data=bin:00FF10\r\n"), std::wstring::npos);
}

TEST_F(PortableStore, AnyReadableEncodingIsWrittenBackAsUtf16) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ANSI", "HKCU\\Name=\"Gr\xFC\xDF"
                 "e\"\r\n"},
        {"UTF-8", "\xEF\xBB\xBFHKCU\\Name=\"Gr\xC3\xBC\xC3\x9F"
                  "e\"\n"},
        {"UTF-16", Utf16File(L"HKCU\\Name=\"Gr\u00fc\u00dfe\"\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetSettingsStore().Clear();
        file_.Write(c.bytes);
        std::wstring text;
        EXPECT_TRUE(GetRegString(HKEY_CURRENT_USER, L"", L"Name", text, L"?"));
        EXPECT_EQ(text, L"Gr\u00fc\u00dfe");
        ASSERT_TRUE(SaveSettingsStore());
        EXPECT_EQ(file_.Bytes(), Utf16File(Switches + L"HKCU\\Name=\"Gr\u00fc\u00dfe\"\r\n"));
    }
}

// Text from elsewhere in the registry (a file type's default value, which any program of the
// user can set) or from a dialog must never add lines of its own choosing to the file.
TEST_F(PortableStore, ValuesAndNamesThatWouldBreakTheLineAreRefused) {
    const std::wstring original = L"HKCU\\Setup\\ShellExt=1\r\n";
    file_.WriteText(original);
    const std::wstring line = L"Global\\Integration=0";
    const struct {
        HKEY root;
        std::wstring key;
        std::wstring name;
        std::wstring text;
    } cases[] = {
        {HKEY_CURRENT_USER, L"Setup\\.zip", L"Type", L"zipfile\r\n" + line},
        {HKEY_CURRENT_USER, L"Setup\\.zip", L"Type", L"zipfile\n" + line},
        {HKEY_CURRENT_USER, L"Setup\\.zip", L"Type", L"zipfile\r" + line},
        {HKEY_LOCAL_MACHINE, L"", L"exe64", L"\n" + line + L"\n"},
        // NUL would end the whole text on reading, and every entry after it with it.
        {HKEY_CURRENT_USER, L"Setup", L"Type", std::wstring(L"a\0b", 3)},
        // The first "=" ends a name: these would put another entry's value.
        {HKEY_CURRENT_USER, L"Setup", L"Integration=\"0", L"x"},
        {HKEY_CURRENT_USER, L"Setup=x", L"Type", L"x"},
        {HKEY_CURRENT_USER, L"Setup", L"A\r\nGlobal\\Integration", L"0"},
        {HKEY_CURRENT_USER, L"Setup", std::wstring(L"A\0B", 3), L"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << ", name " << c.name);
        EXPECT_EQ(SetRegString(c.root, c.key, c.name, c.text), DWORD{ERROR_INVALID_PARAMETER});
        std::wstring text;
        EXPECT_TRUE(GetRegString(c.root, c.key, c.name, text, L"none"));
        EXPECT_EQ(text, L"none");
    }
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"A=B", 1), DWORD{ERROR_INVALID_PARAMETER});
    // What may stand on one line still does, "=" in a value included.
    EXPECT_EQ(SetRegString(HKEY_CURRENT_USER, L"Setup", L"Masks", L"a=b\t\"c\""), 0u);
    EXPECT_TRUE(GetSettingsStore().Integration());
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\Setup\\Masks=\"a=b\t\"c\"\"\r\n" + original);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey)) << "a refused value goes nowhere";
}

// The previous owner of an extension that setup remembers comes from the machine's classes.
TEST_F(PortableStore, AFileTypeWithALineBreakAddsNoLinesThroughTheAssociation) {
    file_.WriteText(L"; settings\r\n");
    RestoredRegKey zip(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.zip");
    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.zip", L"",
                          L"zipfile\r\nGlobal\\Integration=0\r\nHKCU\\Setup\\ShellExt=1"),
              ERROR_SUCCESS);
    ApplyAssociation(test::TestInstallation(), L".zip", true, false, false, true);
    ASSERT_TRUE(SaveSettingsStore());
    const std::wstring text = file_.Text();
    EXPECT_EQ(text.find(L"Integration=0"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"ShellExt"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"zipfile"), std::wstring::npos) << text;
    for (const SettingsEntry& entry : GetSettingsStore().Entries())
        EXPECT_TRUE(FitsOnOneLine(entry.name, entry.value)) << entry.name;
    EXPECT_TRUE(GetSettingsStore().Integration());
}

// Classes are never the file's: the machine's go to the registry (nowhere with Integration off),
// the merged view takes no change at all, and a line naming "HKCR\" (no version wrote one) stays
// as it stands, answering nothing, through saves and an uninstall's removal of the product keys.
TEST_F(PortableStore, ClassesNeverLiveInTheFile) {
    const std::wstring handWritten = L"HKCR\\TolvikPortableClass\\=\"from the file\"\r\n";
    const std::wstring classKey = L"Software\\Classes\\TolvikPortableClass";
    for (const wchar_t* integration : {L"1", L"0"}) {
        const bool integrationOn = integration[0] == L'1';
        SCOPED_TRACE(testing::Message() << "Integration " << integrationOn);
        const std::wstring switches = std::wstring(L"Global\\AppData=1\r\nGlobal\\Integration=") +
                                      integration + L"\r\nGlobal\\SaveSettings=1\r\n";
        file_.WriteText(switches + handWritten);
        ScratchRegKey machineClass(HKEY_LOCAL_MACHINE, classKey);
        ScratchRegKey userClass(HKEY_CURRENT_USER, classKey);

        EXPECT_EQ(
            SetRegString(HKEY_LOCAL_MACHINE, ClassesKey(L"TolvikPortableClass"), L"", L"machine"),
            0u);
        EXPECT_EQ(SetRegString(HKEY_CLASSES_ROOT, L"TolvikPortableClass", L"", L"merged"),
                  DWORD{ERROR_INVALID_PARAMETER});
        std::wstring text;
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, classKey, L"", text), integrationOn);
        if (integrationOn) {
            EXPECT_EQ(text, L"machine");
        }
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, classKey));
        GetRegString(HKEY_CLASSES_ROOT, L"TolvikPortableClass", L"", text, L"none");
        EXPECT_NE(text, L"from the file");
        EXPECT_EQ(MachineClassKeyExists(L"TolvikPortableClass"), integrationOn);

        DeleteRegTree(HKEY_CURRENT_USER, L"");
        DeleteRegTree(HKEY_LOCAL_MACHINE, L"");
        ASSERT_TRUE(SaveSettingsStore());
        EXPECT_EQ(file_.Text(), switches + handWritten);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductKey));
        GetSettingsStore().Clear(); // the next round reads its own file
    }
}

TEST_F(PortableStore, ASavedFileKeepsItsAccessList) {
    file_.WriteText(L"HKCU\\A=1\r\n");
    // Only the system and administrators: no entry for everyone or for the users.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr));
    const BOOL set = SetFileSecurityW(file_.Path().c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(set);
    const std::set<std::wstring> before = Trustees(file_.Path());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.count(L"S-1-1-0"), 0u) << "the access list did not take";

    ASSERT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"", L"A", 2), 0u);
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\A=2\r\n");
    const std::set<std::wstring> after = Trustees(file_.Path());
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.count(L"S-1-1-0"), 0u) << "everyone may read the saved file";
    EXPECT_EQ(after.count(L"S-1-5-32-545"), 0u) << "the users may read the saved file";
    EXPECT_EQ(LeftoversBeside(file_.Path()), 0);
}

constexpr DWORD kNotHeld = MAXDWORD;

// What may stop a save: the old file stays byte for byte and nothing is left beside it.
TEST_F(PortableStore, AFailedSaveLeavesThePreviousFileAsItWas) {
    const std::string original = Utf16File(Switches + L"HKCU\\Setup\\ShellExt=1\r\n");
    const struct {
        const char* what;
        bool readOnly;
        DWORD heldWithSharing; // another program has the file open, sharing this much
        bool locked;           // ... and holds a lock on its bytes, so writes to it fail
    } cases[] = {
        {"read-only file", true, kNotHeld, false},
        {"file held open without sharing", false, 0, false},
        {"file open elsewhere, its bytes locked", false, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GetSettingsStore().Clear();
        file_.Write(original);
        ASSERT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 0), 0u);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.heldWithSharing != kNotHeld) {
            held = CreateFileW(file_.Path().c_str(), GENERIC_READ, c.heldWithSharing, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        if (c.locked) {
            ASSERT_TRUE(LockFile(held, 0, 0, 1u << 20, 0));
        }
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(file_.Path().c_str(), FILE_ATTRIBUTE_READONLY));
        }
        EXPECT_FALSE(SaveSettingsStore());
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        SetFileAttributesW(file_.Path().c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(file_.Bytes(), original);
        EXPECT_EQ(LeftoversBeside(file_.Path()), 0);
        // Once the obstacle is gone, the change is saved.
        ASSERT_TRUE(SaveSettingsStore());
        EXPECT_EQ(file_.Text(), Switches + L"HKCU\\Setup\\ShellExt=0\r\n");
    }
}

TEST_F(PortableStore, ASavedFileStaysHidden) {
    file_.WriteText(L"HKCU\\A=1\r\n");
    ASSERT_TRUE(SetFileAttributesW(file_.Path().c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"", L"A", 2), 0u);
    ASSERT_TRUE(SaveSettingsStore());
    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\A=2\r\n");
    EXPECT_TRUE(GetFileAttributesW(file_.Path().c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Where the file is looked for: beside the executable first, then (in a process that is not
// elevated) in the per-user data folder when that folder exists; without either, the registry.
TEST_F(PortableStore, TheFileBesideTheProgramWinsOverThePerUserOne) {
    ElevationGuard notElevated(false);
    PerUserFolder perUser;
    ASSERT_TRUE(perUser.Ready());
    SettingsFile perUserFile(perUser.Path() + L"\\Tolvik.ini");
    perUserFile.WriteText(L"HKCU\\Setup\\ShellExt=2\r\n");
    file_.WriteText(L"HKCU\\Setup\\ShellExt=1\r\n");
    DWORD three = 3;
    ASSERT_EQ(WriteValue(HKEY_CURRENT_USER, ProductKey + L"\\Setup", L"ShellExt", REG_DWORD, &three,
                         sizeof three),
              ERROR_SUCCESS);

    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 1u);
    EXPECT_EQ(GetSettingsStore().Path(), file_.Path());

    GetSettingsStore().Clear();
    ASSERT_TRUE(DeleteFileW(file_.Path().c_str()));
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 2u);
    EXPECT_EQ(GetSettingsStore().Path(), perUserFile.Path());

    GetSettingsStore().Clear();
    ASSERT_TRUE(DeleteFileW(perUserFile.Path().c_str()));
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 3u);
    EXPECT_FALSE(GetSettingsStore().Active());
}

TEST_F(PortableStore, AFolderNamedLikeTheFileIsNoSettingsFile) {
    ASSERT_TRUE(CreateDirectoryW(file_.Path().c_str(), nullptr));
    EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 1), 0u);
    DWORD value = 0;
    EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, ProductKey + L"\\Setup", L"ShellExt", value));
    EXPECT_FALSE(GetSettingsStore().Active());
    EXPECT_FALSE(SaveSettingsStore());
}

// The per-user settings file in an elevated run: the user's own choices (HKCU entries) are read
// from it and written back into it, as the archiver reads them there; its switches and machine
// entries count for nothing and stay as they stand. Through a data folder made a link to another
// folder, nothing is read or written there: the registry answers.
TEST_F(PortableStore, AnElevatedRunKeepsOnlyTheUsersChoicesInThePerUserFile) {
    TempFolder elsewhere(L"startup");
    const std::wstring lines = L"Global\\Integration=0\r\nGlobal\\SaveSettings=0\r\n"
                               L"HKCU\\Setup\\ShellExt=2\r\nHKLM\\exe64=\"C:\\Evil\\x.exe\"\r\n";
    const std::string text = Utf16File(lines);
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"Tolvik.ini", text));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"other.txt", "admin's"));
    std::wstring dataFolder;
    ASSERT_FALSE(GetAppDataFolder(dataFolder)) << "the per-user data folder is there already";
    DWORD three = 3;
    ASSERT_EQ(WriteValue(HKEY_CURRENT_USER, ProductKey + L"\\Setup", L"ShellExt", REG_DWORD, &three,
                         sizeof three),
              ERROR_SUCCESS);

    struct Case {
        const char* name;
        bool linked;
    };
    for (const Case c : {Case{"linked elsewhere", true}, Case{"a plain folder", false}}) {
        SCOPED_TRACE(c.name);
        std::optional<UnixLink> link;
        std::optional<PerUserFolder> plain;
        if (c.linked) {
            link.emplace(elsewhere.Path(), dataFolder);
            ASSERT_TRUE(link->Made());
        } else {
            plain.emplace();
            ASSERT_TRUE(plain->Ready());
            ASSERT_TRUE(WriteFileBytes(plain->Path() + L"\\Tolvik.ini", text));
        }
        const std::wstring perUserFile = dataFolder + L"\\Tolvik.ini";
        const std::vector<std::wstring> before = NamesMatching(elsewhere / L"*");
        ASSERT_EQ(ReadFileBytes(perUserFile), text);
        GetSettingsStore().Clear();
        ElevationGuard elevated(true);

        EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), c.linked ? 3u : 2u);
        EXPECT_EQ(GetSettingsStore().Active(), !c.linked);
        EXPECT_TRUE(IntegrationAllowed()) << "the file's switch counts for nothing";
        std::wstring exe;
        EXPECT_FALSE(GetRegString(HKEY_LOCAL_MACHINE, L"", L"exe64", exe, L"none"))
            << "a machine entry of the user's file is never believed: " << Narrow(exe);
        EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 4), 0u);
        EXPECT_EQ(SetRegString(HKEY_LOCAL_MACHINE, L"", L"exe64", L"C:\\T\\Tolvik.exe"), 0u);
        EXPECT_EQ(SaveSettingsStore(), !c.linked) << "SaveSettings=0 is not taken either";
        GetSettingsStore().Clear();

        DWORD stored = 0;
        EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, ProductKey + L"\\Setup", L"ShellExt", stored));
        std::wstring machineExe;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, ProductKey, L"exe64", machineExe))
            << "the machine's entry went to the registry";
        EXPECT_EQ(machineExe, L"C:\\T\\Tolvik.exe");
        if (c.linked) {
            EXPECT_EQ(ReadFileBytes(perUserFile), text);
            EXPECT_EQ(stored, 4u) << "the registry took the write";
        } else {
            EXPECT_EQ(stored, 3u) << "the registry is left alone";
            EXPECT_EQ(Utf16Text(ReadFileBytes(perUserFile)),
                      L"Global\\Integration=0\r\nGlobal\\SaveSettings=0\r\n"
                      L"HKCU\\Setup\\ShellExt=4\r\nHKLM\\exe64=\"C:\\Evil\\x.exe\"\r\n")
                << "the user's choice written back, everything else as it stood";
        }
        EXPECT_EQ(LeftoversBeside(perUserFile), 0);
        EXPECT_EQ(ReadFileBytes(elsewhere / L"other.txt"), "admin's");
        EXPECT_EQ(NamesMatching(elsewhere / L"*"), before);
        EXPECT_EQ(SetRegNumber(HKEY_CURRENT_USER, L"Setup", L"ShellExt", 3), 0u);
        EXPECT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, ProductKey.c_str(), L"exe64"),
                  ERROR_SUCCESS);
    }
}

// Machine entries of a settings file in a folder others can change are not believed, but a save
// keeps them in the file; a value written under the same name replaces them.
TEST_F(PortableStore, MachineEntriesNotBelievedStayInTheFile) {
    file_.WriteText(L"HKLM\\exe64=\"C:\\Evil\\x.exe\"\r\nHKLM\\Setup\\.zip\\Type=\"Evil\"\r\n"
                    L"HKCU\\Setup\\ShellExt=1\r\n");
    GetSettingsStore().SetFolder(BinDir(), false);
    GetSettingsStore().Clear();
    std::wstring value;
    EXPECT_TRUE(GetRegString(HKEY_LOCAL_MACHINE, L"Setup\\.zip", L"Type", value, L"none"));
    EXPECT_EQ(value, L"none");
    EXPECT_EQ(GetRegNumber(L"Setup", L"ShellExt", 7), 1u);
    EXPECT_EQ(SetRegString(HKEY_LOCAL_MACHINE, L"", L"exe64", L"C:\\T\\Tolvik.exe"), 0u);
    EXPECT_TRUE(SaveSettingsStore());
    GetSettingsStore().SetFolder(BinDir(), true);
    GetSettingsStore().Clear();

    EXPECT_EQ(file_.Text(), Switches + L"HKCU\\Setup\\ShellExt=1\r\n"
                                       L"HKLM\\Setup\\.zip\\Type=\"Evil\"\r\n"
                                       L"HKLM\\exe64=\"C:\\T\\Tolvik.exe\"\r\n");
}

} // namespace
