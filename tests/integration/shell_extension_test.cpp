// Shell extension registration against the real registry: both extensions in both registry
// views, their handler keys, their approval and the default-programs registration.
#include "integration/shell_extension.h"

#include "files/paths.h"
#include "model/association_groups.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// The extensions as the registry must show them, written out independently of the product.
struct Extension {
    const wchar_t* module;
    std::wstring clsid;
    std::wstring handler;
    REGSAM view;      // where its COM server belongs
    REGSAM otherView; // where it must not appear
};
const Extension Ext32{L"zovext32.dll", L"{7C3E91A2-5B04-4F6D-8E21-C09A4D7F3B58}", L"Tolvik32",
                      KEY_WOW64_32KEY, 0};
const Extension Ext64{L"zovext.dll", L"{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}", L"Tolvik", 0,
                      KEY_WOW64_32KEY};
const Extension* const BothExtensions[] = {&Ext32, &Ext64};

const std::wstring ApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const std::wstring RegisteredAppsKey = L"Software\\RegisteredApplications";
const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring CapabilitiesKeyPath = L"Software\\Tolvik\\Capabilities";
const std::wstring FileAssociationsKeyPath = L"Software\\Tolvik\\Capabilities\\FileAssociations";
const std::wstring DropHandlerKeys[] = {L"Tolvik\\shellex\\DropHandler",
                                        L"Tolvik.ZIP\\shellex\\DropHandler"};
const std::wstring ViewProbeKey = L"TolvikViewProbe";

// Class keys are checked where setup must write them, in the machine's own classes: Wine does
// not merge HKEY_CLASSES_ROOT, and on Windows it would show the user's keys over the machine's.
std::wstring Classes(const std::wstring& classPath) {
    return L"Software\\Classes\\" + classPath;
}

// A class key and the data of its default value.
struct ClassKey {
    std::wstring path;
    std::wstring data;
};

std::wstring ServerKey(const Extension& e) {
    return L"CLSID\\" + e.clsid;
}
std::wstring ServerPathKey(const Extension& e) {
    return ServerKey(e) + L"\\InProcServer32";
}

// Written for an extension in every case.
std::vector<ClassKey> HandlerKeys(const Extension& e) {
    return {
        {L"Tolvik\\shellex\\PropertySheetHandlers\\" + e.clsid, L""},
        {L"Tolvik.ZIP\\shellex\\PropertySheetHandlers\\" + e.clsid, L""},
        {L"exefile\\shellex\\PropertySheetHandlers\\" + e.clsid, L""},
        {L"Folder\\shellex\\DragDropHandlers\\" + e.handler, e.clsid},
        {L"Drive\\shellex\\DragDropHandlers\\" + e.handler, e.clsid},
    };
}

// Written when the classic context menu is wanted.
std::vector<ClassKey> ContextMenuKeys(const Extension& e) {
    return {
        {L"Tolvik\\shellex\\ContextMenuHandlers\\" + e.clsid, L""},
        {L"Tolvik.ZIP\\shellex\\ContextMenuHandlers\\" + e.clsid, L""},
        {L"*\\shellex\\ContextMenuHandlers\\" + e.handler, e.clsid},
        {L"Folder\\shellex\\ContextMenuHandlers\\" + e.handler, e.clsid},
        {L"lnkfile\\shellex\\ContextMenuHandlers\\" + e.handler, e.clsid},
    };
}

// A scratch key together with those of its parents that did not exist before: the topmost
// missing one is deleted, with everything below it, before use and afterwards.
class ScratchRegPath {
  public:
    ScratchRegPath(HKEY root, const std::wstring& path, REGSAM view = 0)
        : root_(root), top_(path), view_(view) {
        for (std::size_t at = path.find(L'\\'); at != std::wstring::npos;
             at = path.find(L'\\', at + 1)) {
            if (!KeyExists(root, path.substr(0, at), view)) {
                top_ = path.substr(0, at);
                break;
            }
        }
        DeleteKeyTree(root_, top_, view_);
    }
    ScratchRegPath(const ScratchRegPath&) = delete;
    ScratchRegPath& operator=(const ScratchRegPath&) = delete;
    ~ScratchRegPath() { DeleteKeyTree(root_, top_, view_); }

  private:
    HKEY root_;
    std::wstring top_;
    REGSAM view_;
};

// A value that is deleted for the scope and put back afterwards (with its key, when the key did
// not exist before: then the key goes again).
class ScratchRegValue {
  public:
    ScratchRegValue(HKEY root, std::wstring key, std::wstring name, REGSAM view = 0)
        : root_(root), key_(std::move(key)), name_(std::move(name)), view_(view) {
        if (!KeyExists(root_, key_, view_)) {
            newKey_.emplace(root_, key_, view_);
            return;
        }
        saved_ = ReadValue(root_, key_, name_, type_, data_, view_);
        Delete();
    }
    ScratchRegValue(const ScratchRegValue&) = delete;
    ScratchRegValue& operator=(const ScratchRegValue&) = delete;
    ~ScratchRegValue() {
        if (newKey_)
            return; // the key goes, value and all
        if (saved_)
            WriteValue(root_, key_, name_, type_, data_.data(), static_cast<DWORD>(data_.size()),
                       view_);
        else
            Delete();
    }

  private:
    void Delete() const {
        UniqueRegKey key;
        if (RegOpenKeyExW(root_, key_.c_str(), 0, KEY_SET_VALUE | view_, key.Put()) ==
            ERROR_SUCCESS)
            RegDeleteValueW(key.Get(), name_.c_str());
    }
    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    REGSAM view_;
    std::optional<ScratchRegPath> newKey_;
    bool saved_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

// Every key and value that registering or removing the extensions can touch, in both views
// (only the COM servers belong in the 32-bit one, but a slip into the wrong view must not
// outlive its case either).
class IntegrationScratch {
  public:
    IntegrationScratch() {
        for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
            for (const Extension* e : BothExtensions) {
                Add(ServerKey(*e), view);
                for (const ClassKey& key : HandlerKeys(*e))
                    Add(key.path, view);
                for (const ClassKey& key : ContextMenuKeys(*e))
                    Add(key.path, view);
                values_.push_back(std::make_unique<ScratchRegValue>(HKEY_LOCAL_MACHINE, ApprovedKey,
                                                                    e->clsid, view));
            }
            for (const std::wstring& key : DropHandlerKeys)
                Add(key, view);
            Add(ViewProbeKey, view);
            values_.push_back(std::make_unique<ScratchRegValue>(
                HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"Tolvik", view));
        }
    }

  private:
    void Add(const std::wstring& path, REGSAM view) {
        keys_.push_back(std::make_unique<ScratchRegPath>(HKEY_LOCAL_MACHINE, Classes(path), view));
    }
    ScratchRegKey localMachineProduct_{HKEY_LOCAL_MACHINE, ProductKey};
    ScratchRegKey currentUserProduct_{HKEY_CURRENT_USER, ProductKey};
    std::vector<std::unique_ptr<ScratchRegPath>> keys_;
    std::vector<std::unique_ptr<ScratchRegValue>> values_;
};

const VersionOverride Windows10{10, 0, 19045, L"Microsoft Windows 10 Pro"};
const VersionOverride Windows11{10, 0, 22631, L"Microsoft Windows 11 Pro"};
const VersionOverride WindowsXP{5, 1, 2600, L"Microsoft Windows XP Professional"};

SetupOptions WithShellExt(bool shellExt, bool legacyMenu = false) {
    SetupOptions options;
    options.ShellExt = shellExt;
    options.LegacyMenu = legacyMenu;
    return options;
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Creates the key under HKEY_LOCAL_MACHINE and the keys above it, empty; true on success.
bool MakeKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Each key exists with the given default value, or (present false) does not exist.
void ExpectClassKeys(const std::vector<ClassKey>& keys, bool present) {
    for (const ClassKey& key : keys) {
        std::wstring data = L"unread";
        if (!present) {
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(key.path))) << Narrow(key.path);
            continue;
        }
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, Classes(key.path), L"", data))
            << Narrow(key.path);
        EXPECT_EQ(data, key.data) << Narrow(key.path);
    }
}

void ExpectServerRegistered(const Extension& e) {
    std::wstring data;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, Classes(ServerKey(e)), L"", data, e.view));
    EXPECT_EQ(data, L"Tolvik");
    data.clear();
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, Classes(ServerPathKey(e)), L"", data, e.view));
    EXPECT_EQ(data, test::BinFile(e.module));
    data.clear();
    EXPECT_TRUE(
        ReadString(HKEY_LOCAL_MACHINE, Classes(ServerPathKey(e)), L"ThreadingModel", data, e.view));
    EXPECT_EQ(data, L"Apartment");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(ServerKey(e)), e.otherView))
        << "the COM server is registered in its own view only: " << Narrow(e.clsid);
}

void ExpectServerAbsent(const Extension& e) {
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(ServerKey(e)), view)) << Narrow(e.clsid);
}

void ExpectApproved(const Extension& e, bool present) {
    std::wstring data;
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, e.clsid, data), present)
        << Narrow(e.clsid);
    if (present) {
        EXPECT_EQ(data, L"Tolvik shell extension");
    }
}

// What the next write into the machine's classes does: it must land in the default view again.
void ExpectDefaultViewSelected() {
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, ClassesKey(ViewProbeKey), L"", L"probe"), 0u);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(ViewProbeKey), 0));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(ViewProbeKey), KEY_WOW64_32KEY));
    DeleteKeyTree(HKEY_LOCAL_MACHINE, Classes(ViewProbeKey));
}

bool ApplicationRegistered() {
    std::wstring data;
    return ReadString(HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"Tolvik", data);
}

class ShellExtension : public testing::Test {
  protected:
    void TearDown() override {
        ResetVersionCachesForTests();
        SetRegView32(false);
    }

    ComScope com_;
    IntegrationScratch scratch_;
    ScratchFile installerLog_{test::BinFile(L"ZovExtInstaller.log")};
};

TEST_F(ShellExtension, RegistersBothExtensionsAndTheApplication) {
    SetVersionOverrideForTests(Windows10);

    RegisterShellIntegration(false, WithShellExt(true), test::TestInstallation());

    for (const Extension* e : BothExtensions) {
        SCOPED_TRACE(Narrow(e->clsid));
        ExpectServerRegistered(*e);
        ExpectClassKeys(HandlerKeys(*e), true);
        ExpectClassKeys(ContextMenuKeys(*e), true);
        ExpectApproved(*e, true);
    }
    for (const std::wstring& key : DropHandlerKeys) {
        std::wstring data;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, Classes(key), L"", data));
        EXPECT_EQ(data, Ext64.clsid) << "the 64-bit extension is registered last";
    }
    ExpectDefaultViewSelected();
    EXPECT_FALSE(PathExists(installerLog_.Path())) << "setup leaves the package to its caller";

    std::wstring data;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"Tolvik", data));
    EXPECT_EQ(data, L"Software\\Tolvik\\Capabilities");
    EXPECT_TRUE(
        ReadString(HKEY_LOCAL_MACHINE, CapabilitiesKeyPath, L"ApplicationDescription", data));
    EXPECT_EQ(data, L"Tolvik");
    const std::pair<const wchar_t*, const wchar_t*> samples[] = {
        {L".zov", L"Tolvik"}, {L".zip", L"Tolvik.ZIP"}, {L".tlz", L"Tolvik"},
        {L".tbz", L"Tolvik"}, {L".zipx", L"Tolvik"},    {L".001", L"Tolvik"},
    };
    for (const auto& [extension, progId] : samples) {
        data.clear();
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, FileAssociationsKeyPath, extension, data))
            << Narrow(extension);
        EXPECT_EQ(data, progId) << Narrow(extension);
    }
    // Every extension of all 18 groups, whatever the user associated, and nothing else.
    DWORD expectedCount = 0;
    for (std::size_t group = 0; group < AssociationGroups.size(); ++group)
        ForEachExtension(AssociationGroups[group].extensions, [&](std::wstring_view extension) {
            ++expectedCount;
            std::wstring value;
            EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, FileAssociationsKeyPath,
                                   std::wstring(extension), value))
                << Narrow(std::wstring(extension));
            EXPECT_EQ(value, group == ZipGroup ? L"Tolvik.ZIP" : L"Tolvik");
        });
    UniqueRegKey key;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, FileAssociationsKeyPath.c_str(), 0, KEY_READ, key.Put()),
        ERROR_SUCCESS);
    DWORD valueCount = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &valueCount, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(valueCount, expectedCount);
}

TEST_F(ShellExtension, ClassicContextMenuFollowsWindowsVersionAndLegacyMenu) {
    struct Case {
        const char* name;
        const VersionOverride& windows;
        bool legacyMenu;
        bool classicMenu;
    };
    const Case cases[] = {
        {"Windows 10", Windows10, false, true},
        {"Windows 10, legacy menu", Windows10, true, true},
        {"Windows 11", Windows11, false, false},
        {"Windows 11, legacy menu", Windows11, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetVersionOverrideForTests(c.windows);
        for (const Extension* e : BothExtensions) // left by an earlier classic registration
            for (const ClassKey& key : ContextMenuKeys(*e))
                ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, Classes(key.path), L"", L"stale"), 0);

        RegisterShellIntegration(false, WithShellExt(true, c.legacyMenu), test::TestInstallation());

        for (const Extension* e : BothExtensions) {
            ExpectClassKeys(ContextMenuKeys(*e), c.classicMenu);
            ExpectClassKeys(HandlerKeys(*e), true);
            ExpectServerRegistered(*e);
        }
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"*\\shellex\\ContextMenuHandlers")))
            << "only our own handler keys go";
        EXPECT_FALSE(PathExists(installerLog_.Path())) << "setup leaves the package to its caller";
    }
}

TEST_F(ShellExtension, Missing32BitModuleStillGetsItsHandlers) {
    SetVersionOverrideForTests(Windows10);
    MovedAway away(test::BinFile(L"zovext32.dll"));
    ASSERT_TRUE(away.Moved());

    RegisterShellIntegration(false, WithShellExt(true), test::TestInstallation());

    ExpectServerAbsent(Ext32);
    ExpectClassKeys(HandlerKeys(Ext32), true);
    ExpectClassKeys(ContextMenuKeys(Ext32), true);
    std::wstring data;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE,
                           Classes(L"*\\shellex\\ContextMenuHandlers\\Tolvik32"), L"", data));
    EXPECT_EQ(data, Ext32.clsid);
    ExpectApproved(Ext32, true);
    ExpectServerRegistered(Ext64);
    ExpectDefaultViewSelected();
}

// Setup with ShellExt off and uninstall take the extensions away alike; only uninstall takes the
// application registration and the product key with them.
TEST_F(ShellExtension, RemovalTakesTheExtensionsAway) {
    struct Case {
        const char* name;
        bool remove;
        bool applicationAfter;
    };
    const Case cases[] = {
        {"setup without shell extension", false, true},
        {"uninstall", true, false},
    };
    const std::wstring lnkHandler =
        L"lnkfile\\shellex\\ContextMenuHandlers\\{00021401-0000-0000-C000-000000000046}";
    const bool lnkHandlerBefore = KeyExists(HKEY_LOCAL_MACHINE, Classes(lnkHandler));
    ScratchRegValue otherApplication(HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"TolvikTestOther");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetVersionOverrideForTests(Windows10);
        RegisterShellIntegration(false, WithShellExt(true, true), test::TestInstallation());
        ASSERT_TRUE(ApplicationRegistered());
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, ProductKey, L"Other", L"kept?"), 0);
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"TolvikTestOther", L"x"), 0);

        RegisterShellIntegration(c.remove, SetupOptions{}, test::TestInstallation());

        for (const Extension* e : BothExtensions) {
            ExpectServerAbsent(*e);
            ExpectClassKeys(HandlerKeys(*e), false);
            ExpectClassKeys(ContextMenuKeys(*e), false);
            ExpectApproved(*e, false);
        }
        for (const std::wstring& key : DropHandlerKeys)
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(key))) << Narrow(key);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, Classes(lnkHandler)), lnkHandlerBefore)
            << "another program's handler beside ours stays";
        ExpectDefaultViewSelected();

        EXPECT_EQ(ApplicationRegistered(), c.applicationAfter);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, FileAssociationsKeyPath), c.applicationAfter);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, ProductKey), c.applicationAfter);
        std::wstring other;
        EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, RegisteredAppsKey, L"TolvikTestOther", other))
            << "other applications stay registered";
        EXPECT_FALSE(PathExists(installerLog_.Path())) << "not Windows 11: no package to remove";
    }
}

// A removal cut short can leave keys that setup created without the keys below them, and the
// record of a key it deleted without the key. A rerun passes over the keys already gone and still
// removes the empty ones above them, and never a key that was there before setup.
TEST_F(ShellExtension, RemovalRerunAfterACutRemovesTheEmptyKeysSetupCreated) {
    struct Case {
        const char* name;
        std::vector<std::wstring> goneBeforeRerun; // what the cut removal had deleted
    };
    const Case cases[] = {
        {"the handler keys and the keys above them gone",
         {L"Folder\\shellex\\DragDropHandlers", L"Folder\\shellex\\ContextMenuHandlers"}},
        {"the key above them gone too, its record left", {L"Folder\\shellex"}},
        {"nothing gone yet", {}},
    };
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder"))) << "a key every system has";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Folder\shellex" is missing before setup, so setup creates it and the keys below it.
        RestoredRegKey shellex(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex"));
        SetVersionOverrideForTests(Windows10);
        RegisterShellIntegration(false, WithShellExt(true), test::TestInstallation());
        ASSERT_TRUE(
            KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex\\DragDropHandlers\\Tolvik")));
        for (const std::wstring& key : c.goneBeforeRerun)
            DeleteKeyTree(HKEY_LOCAL_MACHINE, Classes(key));

        RegisterShellIntegration(true, SetupOptions{}, test::TestInstallation());

        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex")));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder")))
            << "the system's own key stays";
    }
}

// The record of the keys setup created, and the keys it names, are read and deleted as they
// stand in the machine's hive: a registry link in the record's place is not read (its forged
// record would have removal delete a key the system had), and a link in a recorded key's place
// is neither deleted as an empty key nor looked through.
TEST_F(ShellExtension, RemovalNeverFollowsALinkInTheCreatedKeysOrInAKeyTheyName) {
    const std::wstring target = L"Software\\TolvikScratch\\Target";
    enum class Planted { RecordKey, RecordedKey };
    struct Case {
        const char* name;
        Planted planted;
    };
    const Case cases[] = {
        {"the record is a link to a forged record", Planted::RecordKey},
        {"a recorded key is a link to an empty key", Planted::RecordedKey},
    };
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder"))) << "a key every system has";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRegKey scratch(HKEY_LOCAL_MACHINE, L"Software\\TolvikScratch");
        // "Folder\shellex" is missing before setup; "Drive\shellex" is the system's, empty.
        RestoredRegKey folderShellex(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex"));
        RestoredRegKey drive(HKEY_LOCAL_MACHINE, Classes(L"Drive"));
        ASSERT_TRUE(MakeKey(Classes(L"Drive\\shellex")));
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, target, L"Drive\\shellex", L"1"), 0);
        ASSERT_TRUE(MakeKey(ProductKey));
        std::optional<ScratchRegLink> link;
        if (c.planted == Planted::RecordKey) {
            link.emplace(HKEY_LOCAL_MACHINE, L"Software\\Tolvik\\CreatedKeys",
                         MachineKeyName(target));
            ASSERT_TRUE(link->Made());
        }
        const RegTreeSnapshot targetBefore = TakeSnapshot(HKEY_LOCAL_MACHINE, target, 0);
        SetVersionOverrideForTests(Windows10);
        RegisterShellIntegration(false, WithShellExt(true), test::TestInstallation());
        ASSERT_TRUE(
            KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex\\DragDropHandlers\\Tolvik")));
        if (c.planted == Planted::RecordedKey) {
            // Setup created "Folder\shellex" and recorded it; now a link stands in its place.
            DeleteKeyTree(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex"));
            ASSERT_TRUE(MakeKey(target + L"\\Empty"));
            link.emplace(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex"),
                         MachineKeyName(target + L"\\Empty"));
            ASSERT_TRUE(link->Made());
        }
        if (c.planted == Planted::RecordKey) {
            EXPECT_TRUE(SameTree(TakeSnapshot(HKEY_LOCAL_MACHINE, target, 0), targetBefore))
                << "setup wrote its record through the link";
        }

        RegisterShellIntegration(true, SetupOptions{}, test::TestInstallation());

        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Classes(L"Drive\\shellex")))
            << "the system's own key, named only by the forged record";
        if (c.planted == Planted::RecordedKey) {
            EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, target + L"\\Empty"))
                << "the empty key the link names";
            EXPECT_TRUE(DeleteRegLink(HKEY_LOCAL_MACHINE, Classes(L"Folder\\shellex")))
                << "the link itself stays";
        } else {
            EXPECT_TRUE(SameTree(TakeSnapshot(HKEY_LOCAL_MACHINE, target, 0), targetBefore));
        }
        link.reset();
    }
}

TEST_F(ShellExtension, RemovalOnWindows11TakesThePackageAwayOnce) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "uninstall" : "setup without shell extension");
        ScratchFile log(installerLog_.Path());
        SetVersionOverrideForTests(Windows11);
        RegisterShellIntegration(false, WithShellExt(true, true), test::TestInstallation());
        ASSERT_FALSE(PathExists(log.Path()));
        SetupOptions options;
        options.ExtAll = true; // has no say in a removal

        RegisterShellIntegration(remove, options, test::TestInstallation());

        EXPECT_EQ(ReadFileLines(log.Path()), std::vector<std::string>{"-Uninstall"})
            << "once, for the 64-bit extension, and waited for";
        DWORD recorded = 7;
        EXPECT_TRUE(
            ReadDword(HKEY_CURRENT_USER, L"Software\\Tolvik\\Setup", L"NewContextMenu", recorded));
        EXPECT_EQ(recorded, 0u);
        for (const Extension* e : BothExtensions) {
            ExpectServerAbsent(*e);
            ExpectClassKeys(ContextMenuKeys(*e), false);
        }
        DeleteKeyTree(HKEY_CURRENT_USER, ProductKey);
    }
}

TEST_F(ShellExtension, BeforeVistaNoApplicationIsRegistered) {
    SetVersionOverrideForTests(WindowsXP);
    ASSERT_EQ(GetWindowsVersion(), 0x0501u);

    RegisterShellIntegration(false, WithShellExt(true), test::TestInstallation());

    for (const Extension* e : BothExtensions) {
        ExpectServerRegistered(*e);
        ExpectClassKeys(ContextMenuKeys(*e), true);
    }
    EXPECT_FALSE(ApplicationRegistered());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CapabilitiesKeyPath));

    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, ProductKey, L"Other", L"gone"), 0);
    RegisterShellIntegration(true, SetupOptions{}, test::TestInstallation());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProductKey))
        << "uninstall still takes the product key";
    for (const Extension* e : BothExtensions)
        ExpectServerAbsent(*e);
}

} // namespace
