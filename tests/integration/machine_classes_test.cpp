// The machine's classes (the archiver's file types, ".rev", the archive extensions and their "New"
// entries, the shell extensions' handler and server keys) are written and deleted in
// HKEY_LOCAL_MACHINE\Software\Classes, even when the user's own classes already hold keys of the
// same names; the user's keys stay exactly as they were.
//
// On Windows, HKEY_CLASSES_ROOT merges the user's classes over the machine's, and a write or
// deletion through it goes to the user's hive wherever the user holds the key. Wine does not
// merge, so UserClassesAsClassesRoot makes HKEY_CLASSES_ROOT stand for the user's classes in this
// process: a change that went through HKEY_CLASSES_ROOT would land there, and the machine's key
// would stay without it. Where each change lands is read directly in both hives.
#include "integration/associations.h"
#include "integration/integration.h"
#include "integration/shell_extension.h"
#include "removal/registration_cleanup.h"
#include "model/association_groups.h"
#include "model/setup_options.h"
#include "storage/registry.h"
#include "system/windows_version.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring Clsid64 = L"{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}";
const std::wstring Clsid32 = L"{7C3E91A2-5B04-4F6D-8E21-C09A4D7F3B58}";
const std::wstring AppPaths(AppPathsKey.substr(1));

std::wstring Classes(std::wstring_view classPath) {
    return L"Software\\Classes\\" + std::wstring(classPath);
}

std::string Narrow(std::wstring_view text) {
    return std::string(text.begin(), text.end());
}

// The class trees setup or its removal touches, besides the extensions.
const std::vector<std::wstring> ClassTrees = {
    L"Tolvik",           L"Tolvik.ZIP",        L"Tolvik.REV",       L".rev",
    L"Folder\\shellex",  L"Drive\\shellex",    L"exefile\\shellex", L"*\\shellex",
    L"lnkfile\\shellex", L"CLSID\\" + Clsid64,
};

// What the user's own classes hold before setup: the same keys, with the user's own values.
struct UserKey {
    std::wstring path;
    std::wstring name;
    std::wstring data;
};
const std::vector<UserKey> UserKeys = {
    {L"Tolvik\\shell\\open\\command", L"", L"\"C:\\users\\Public\\x\\Tolvik.exe\" \"%1\""},
    {L"Tolvik.ZIP", L"", L"the user's zip type"},
    {L"Tolvik.REV", L"", L"the user's volume type"},
    {L".rev", L"", L"User.Rev"},
    {L".zip", L"", L"User.Zip"},
    {L".zip\\ShellNew", L"FileName", L"C:\\users\\Public\\x\\new.zip"},
    {L".zov", L"", L"User.Zov"},
    {L"Folder\\shellex\\DragDropHandlers\\Tolvik", L"", L"{the user's handler}"},
    {L"*\\shellex\\ContextMenuHandlers\\Tolvik", L"", L"{the user's handler}"},
    {L"CLSID\\" + Clsid64 + L"\\InProcServer32", L"", L"C:\\users\\Public\\x\\zovext.dll"},
};

// Every key of both hives that the case touches, put back as it was afterwards.
class MachineClasses : public testing::Test {
  protected:
    MachineClasses() {
        std::vector<std::wstring> trees = ClassTrees;
        for (std::size_t group : {ZovGroup, ZipGroup})
            ForEachExtension(AssociationGroups[group].extensions,
                             [&](std::wstring_view extension) { trees.emplace_back(extension); });
        for (const std::wstring& tree : trees)
            for (HKEY hive : {HKLM, HKCU})
                keys_.push_back(std::make_unique<RestoredRegKey>(hive, Classes(tree)));
        keys_.push_back(
            std::make_unique<RestoredRegKey>(HKLM, Classes(L"CLSID\\" + Clsid32), KEY_WOW64_32KEY));
        for (const wchar_t* key : {L"Software\\Tolvik", L"Software\\RegisteredApplications",
                                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell "
                                   L"Extensions\\Approved"}) {
            keys_.push_back(std::make_unique<RestoredRegKey>(HKLM, key));
        }
        keys_.push_back(std::make_unique<RestoredRegKey>(HKCU, L"Software\\Tolvik"));
        for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
            keys_.push_back(std::make_unique<RestoredRegKey>(HKLM, AppPaths, view));
    }
    void TearDown() override { ResetVersionCachesForTests(); }

    ComScope com_;
    std::vector<std::unique_ptr<RestoredRegKey>> keys_;
    ScratchFile zovTemplate_{test::TestInstallation().File(ZovTemplateName)};
    ScratchFile zipTemplate_{test::TestInstallation().File(ZipTemplateName)};
};

// Each of the user's keys holds exactly what it held before.
void ExpectUserKeysUntouched(const std::vector<RegTreeSnapshot>& before) {
    for (std::size_t i = 0; i < UserKeys.size(); ++i) {
        EXPECT_TRUE(SameTree(TakeSnapshot(HKCU, Classes(UserKeys[i].path), 0), before[i]))
            << "the user's own key changed: " << Narrow(UserKeys[i].path);
    }
}

TEST_F(MachineClasses, LandInTheMachinesHiveWhenTheUserHoldsTheSameKeys) {
    std::vector<RegTreeSnapshot> userBefore;
    for (const UserKey& key : UserKeys) {
        ASSERT_EQ(WriteString(HKCU, Classes(key.path), key.name, key.data), ERROR_SUCCESS);
    }
    for (const UserKey& key : UserKeys)
        userBefore.push_back(TakeSnapshot(HKCU, Classes(key.path), 0));
    SetVersionOverrideForTests({10, 0, 19045, std::wstring(L"Microsoft Windows 10 Pro")});
    SetupOptions options;
    options.Associate[ZovGroup] = true;
    options.Associate[ZipGroup] = true;
    options.ShellExt = true;
    const std::wstring program = test::TestInstallation().File(L"Tolvik.exe");
    const std::wstring command = L"\"" + program + L"\" \"%1\"";

    {
        UserClassesAsClassesRoot merged;
        ASSERT_TRUE(merged.Done());

        RegisterShellIntegration(false, options, test::TestInstallation());
        ApplyAssociations(options, test::TestInstallation());
        ASSERT_TRUE(RegisterProgIds(test::TestInstallation()));
    }

    const struct {
        std::wstring path;
        std::wstring name;
        std::wstring data;
    } machine[] = {
        {L"Tolvik\\shell\\open\\command", L"", command},
        {L"Tolvik.ZIP\\shell\\open\\command", L"", command},
        {L"Tolvik.REV\\shell\\open\\command", L"", command},
        {L".rev", L"", L"Tolvik.REV"},
        {L".zip", L"", L"Tolvik.ZIP"},
        {L".zip\\ShellNew", L"FileName", test::TestInstallation().File(ZipTemplateName)},
        {L".zov", L"", L"Tolvik"},
        {L".zov\\ShellNew", L"FileName", test::TestInstallation().File(ZovTemplateName)},
        {L"Folder\\shellex\\DragDropHandlers\\Tolvik", L"", Clsid64},
        {L"*\\shellex\\ContextMenuHandlers\\Tolvik", L"", Clsid64},
        {L"CLSID\\" + Clsid64 + L"\\InProcServer32", L"",
         test::TestInstallation().File(L"zovext.dll")},
    };
    for (const auto& key : machine) {
        std::wstring data;
        EXPECT_TRUE(ReadString(HKLM, Classes(key.path), key.name, data)) << Narrow(key.path);
        EXPECT_EQ(data, key.data) << Narrow(key.path);
    }
    std::wstring data;
    EXPECT_TRUE(ReadString(HKLM, Classes(L"CLSID\\" + Clsid32 + L"\\InProcServer32"), L"", data,
                           KEY_WOW64_32KEY));
    EXPECT_EQ(data, test::TestInstallation().File(L"zovext32.dll"));
    ExpectUserKeysUntouched(userBefore);

    {
        UserClassesAsClassesRoot merged;
        ASSERT_TRUE(merged.Done());

        RemoveRegistration(test::TestInstallation());
    }

    for (const wchar_t* gone : {L"Tolvik", L"Tolvik.ZIP", L"Tolvik.REV", L".rev", L".zip", L".zov",
                                L"Folder\\shellex\\DragDropHandlers\\Tolvik",
                                L"*\\shellex\\ContextMenuHandlers\\Tolvik"}) {
        EXPECT_FALSE(KeyExists(HKLM, Classes(gone))) << Narrow(gone);
    }
    EXPECT_FALSE(KeyExists(HKLM, Classes(L"CLSID\\" + Clsid64)));
    EXPECT_FALSE(KeyExists(HKLM, Classes(L"CLSID\\" + Clsid32), KEY_WOW64_32KEY));
    ExpectUserKeysUntouched(userBefore);
}

} // namespace
