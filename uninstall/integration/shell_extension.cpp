#include "integration/shell_extension.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "integration/win11_package.h"
#include "model/association_groups.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include <shlobj.h>

#include <string>

namespace tolvik {

namespace {

// What one row of the registry layout of an extension writes.
enum class KeyRoot { Classes, LocalMachine };
enum class KeyFill { None, Clsid, Handler };             // what "%s" stands for
enum class ValueName { Default, ThreadingModel, Clsid }; // Clsid: named after the CLSID
enum class ValueData { ProductName, ModulePath, Apartment, Empty, Clsid, ApprovedText };
enum class RowWhen { ModuleExists, Always, ClassicMenu };

struct KeyRow {
    RowWhen when;
    KeyRoot root;
    std::wstring_view format;
    KeyFill fill;
    ValueName name;
    ValueData data;
};

// The registry layout of one extension, in writing order. The COM server rows go into the
// extension's own registry view; everything else into the default view.
constexpr KeyRow ExtensionRows[] = {
    {RowWhen::ModuleExists, KeyRoot::Classes, L"CLSID\\%s", KeyFill::Clsid, ValueName::Default,
     ValueData::ProductName},
    {RowWhen::ModuleExists, KeyRoot::Classes, L"CLSID\\%s\\InProcServer32", KeyFill::Clsid,
     ValueName::Default, ValueData::ModulePath},
    {RowWhen::ModuleExists, KeyRoot::Classes, L"CLSID\\%s\\InProcServer32", KeyFill::Clsid,
     ValueName::ThreadingModel, ValueData::Apartment},

    {RowWhen::Always, KeyRoot::Classes, L"Tolvik\\shellex\\PropertySheetHandlers\\%s",
     KeyFill::Clsid, ValueName::Default, ValueData::Empty},
    {RowWhen::Always, KeyRoot::Classes, L"Tolvik.ZIP\\shellex\\PropertySheetHandlers\\%s",
     KeyFill::Clsid, ValueName::Default, ValueData::Empty},
    {RowWhen::Always, KeyRoot::Classes, L"exefile\\shellex\\PropertySheetHandlers\\%s",
     KeyFill::Clsid, ValueName::Default, ValueData::Empty},
    {RowWhen::Always, KeyRoot::Classes, L"Tolvik\\shellex\\DropHandler", KeyFill::None,
     ValueName::Default, ValueData::Clsid},
    {RowWhen::Always, KeyRoot::Classes, L"Tolvik.ZIP\\shellex\\DropHandler", KeyFill::None,
     ValueName::Default, ValueData::Clsid},
    {RowWhen::Always, KeyRoot::Classes, L"Folder\\shellex\\DragDropHandlers\\%s", KeyFill::Handler,
     ValueName::Default, ValueData::Clsid},
    {RowWhen::Always, KeyRoot::Classes, L"Drive\\shellex\\DragDropHandlers\\%s", KeyFill::Handler,
     ValueName::Default, ValueData::Clsid},
    {RowWhen::Always, KeyRoot::LocalMachine, ApprovedExtensionsKey, KeyFill::None, ValueName::Clsid,
     ValueData::ApprovedText},

    {RowWhen::ClassicMenu, KeyRoot::Classes, L"Tolvik\\shellex\\ContextMenuHandlers\\%s",
     KeyFill::Clsid, ValueName::Default, ValueData::Empty},
    {RowWhen::ClassicMenu, KeyRoot::Classes, L"Tolvik.ZIP\\shellex\\ContextMenuHandlers\\%s",
     KeyFill::Clsid, ValueName::Default, ValueData::Empty},
    {RowWhen::ClassicMenu, KeyRoot::Classes, L"*\\shellex\\ContextMenuHandlers\\%s",
     KeyFill::Handler, ValueName::Default, ValueData::Clsid},
    {RowWhen::ClassicMenu, KeyRoot::Classes, L"Folder\\shellex\\ContextMenuHandlers\\%s",
     KeyFill::Handler, ValueName::Default, ValueData::Clsid},
    {RowWhen::ClassicMenu, KeyRoot::Classes, L"lnkfile\\shellex\\ContextMenuHandlers\\%s",
     KeyFill::Handler, ValueName::Default, ValueData::Clsid},
};

constexpr std::wstring_view ProductName = L"Tolvik";
constexpr std::wstring_view ThreadingModelName = L"ThreadingModel";
constexpr std::wstring_view ApartmentModel = L"Apartment";
constexpr std::wstring_view ApplicationDescriptionName = L"ApplicationDescription";
constexpr std::wstring_view ApplicationDescription = L"Tolvik";

// The file types that extensions open with: the zip group's own, and one for all others.
constexpr std::wstring_view ArchiveProgId = L"Tolvik";
constexpr std::wstring_view ZipProgId = L"Tolvik.ZIP";

// One extension as the rows see it.
struct Extension {
    std::wstring_view clsid;
    std::wstring_view handlerName;
    std::wstring modulePath;
};

// The class path a class row names ("Folder\shellex\DragDropHandlers\Tolvik"), or the key path
// of a machine row.
std::wstring RowClassPath(const KeyRow& row, const Extension& extension) {
    std::wstring key(row.format);
    if (row.fill == KeyFill::None)
        return key;
    std::size_t at = key.find(L"%s");
    if (at != std::wstring::npos)
        key.replace(at, 2, row.fill == KeyFill::Clsid ? extension.clsid : extension.handlerName);
    return key;
}

// The key path of the row under HKEY_LOCAL_MACHINE, where every row writes: a class row in the
// machine's own classes (Software\Classes), never through the merged view of HKEY_CLASSES_ROOT,
// which would put it into the user's own classes wherever the user holds the key.
std::wstring RowKey(const KeyRow& row, const Extension& extension) {
    std::wstring key = RowClassPath(row, extension);
    return row.root == KeyRoot::Classes ? ClassesKey(key) : key;
}

std::wstring_view RowValueName(const KeyRow& row, const Extension& extension) noexcept {
    switch (row.name) {
    case ValueName::ThreadingModel:
        return ThreadingModelName;
    case ValueName::Clsid:
        return extension.clsid;
    case ValueName::Default:
        break;
    }
    return {};
}

std::wstring_view RowData(const KeyRow& row, const Extension& extension) noexcept {
    switch (row.data) {
    case ValueData::ProductName:
        return ProductName;
    case ValueData::ModulePath:
        return extension.modulePath;
    case ValueData::Apartment:
        return ApartmentModel;
    case ValueData::Clsid:
        return extension.clsid;
    case ValueData::ApprovedText:
        return ApprovedExtensionText;
    case ValueData::Empty:
        break;
    }
    return {};
}

// The keys that setup had to create to hold its entries (the class keys above a handler key, the
// default-programs list) are remembered as the names of values under this key of the product key
// in HKEY_LOCAL_MACHINE: a class key by its class path ("Folder\shellex", a key of the machine's
// classes), any other by its absolute path under HKEY_LOCAL_MACHINE. Removal deletes exactly those
// again once they are empty, and never a key the system had before, empty or not. The record and
// the keys are opened as themselves: a registry link in the record's place is not read, and a key
// that is a link is never deleted as empty.
constexpr std::wstring_view CreatedKeysKey = L"CreatedKeys";
constexpr std::wstring_view CreatedMark = L"1";

void RememberCreatedKey(std::wstring_view name) {
    SetRegString(HKEY_LOCAL_MACHINE, CreatedKeysKey, name, CreatedMark);
}

// The keys are remembered before they are created, and the record is made durable before the
// first of them is: a kill at any point leaves no key of ours that removal would not know.
void MakeCreatedKeysDurable() {
    FlushRegKey(HKEY_LOCAL_MACHINE, CreatedKeysKey);
}

bool WasCreated(std::wstring_view name) {
    std::wstring mark;
    return GetRegString(HKEY_LOCAL_MACHINE, CreatedKeysKey, name, mark, L"") && mark == CreatedMark;
}

// Remembers the class keys above key (a class key path) that do not exist yet, shortest first.
// True when it remembered any.
bool RememberMissingClassParents(const std::wstring& key) {
    if (!IntegrationAllowed())
        return false; // nothing is written outside the settings file, so nothing is created
    bool remembered = false;
    for (std::size_t cut = key.find(L'\\'); cut != std::wstring::npos;
         cut = key.find(L'\\', cut + 1)) {
        const std::wstring parent = key.substr(0, cut);
        if (!MachineClassKeyExists(parent)) {
            RememberCreatedKey(parent);
            remembered = true;
        }
    }
    return remembered;
}

void WriteRows(RowWhen when, const Extension& extension) {
    // The COM server keys go whole (DeleteServerKeys), under a "CLSID" key every system has.
    if (when != RowWhen::ModuleExists) {
        bool remembered = false;
        for (const KeyRow& row : ExtensionRows)
            if (row.when == when && row.root == KeyRoot::Classes)
                remembered |= RememberMissingClassParents(RowClassPath(row, extension));
        if (remembered)
            MakeCreatedKeysDurable();
    }
    for (const KeyRow& row : ExtensionRows) {
        if (row.when != when)
            continue;
        SetRegString(HKEY_LOCAL_MACHINE, RowKey(row, extension), RowValueName(row, extension),
                     RowData(row, extension));
    }
}

// Deletes the class keys above key that setup created and that are empty now, nearest first. A
// key already gone (a removal cut short took it) is passed over, so that a rerun still removes
// the empty keys above it; the first key that was there before setup, or that holds anything,
// ends the walk. The record of a key goes after the key.
void DeleteCreatedClassParents(std::wstring key) {
    for (std::size_t cut = key.rfind(L'\\'); cut != std::wstring::npos; cut = key.rfind(L'\\')) {
        key.resize(cut);
        const bool gone = !MachineClassKeyExists(key);
        if (!gone &&
            (!WasCreated(key) || !DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, ClassesKey(key))))
            return;
        DeleteRegValue(HKEY_LOCAL_MACHINE, CreatedKeysKey, key);
    }
}

// Deletes the keys of the rows (or, for a row whose value is named after the CLSID, that value),
// in table order, with the class keys above them that are left empty. A key named by two rows in
// a row is deleted once.
void DeleteRows(RowWhen when, const Extension& extension) {
    std::wstring previous;
    for (const KeyRow& row : ExtensionRows) {
        if (row.when != when)
            continue;
        std::wstring key = RowKey(row, extension);
        if (row.name == ValueName::Clsid) {
            DeleteRegValue(HKEY_LOCAL_MACHINE, key, extension.clsid);
        } else if (key != previous) {
            DeleteRegKey(HKEY_LOCAL_MACHINE, key);
            if (row.root == KeyRoot::Classes)
                DeleteCreatedClassParents(RowClassPath(row, extension));
        }
        previous = std::move(key);
    }
}

// The COM server keys, deepest first (a key with sub-keys cannot be deleted).
void DeleteServerKeys(const Extension& extension) {
    std::wstring previous;
    for (auto row = std::rbegin(ExtensionRows); row != std::rend(ExtensionRows); ++row) {
        if (row->when != RowWhen::ModuleExists)
            continue;
        std::wstring key = RowKey(*row, extension);
        if (key != previous)
            DeleteRegKey(HKEY_LOCAL_MACHINE, key);
        previous = std::move(key);
    }
}

bool ClassicMenuWanted(const SetupOptions& options) {
    return !IsWindows11() || options.LegacyMenu;
}

void WriteApplicationRegistration() {
    if (IntegrationAllowed() && !OpenRegKeyForRead(HKEY_LOCAL_MACHINE, RegisteredApplicationsKey)) {
        RememberCreatedKey(RegisteredApplicationsKey);
        MakeCreatedKeysDurable();
    }
    SetRegString(HKEY_LOCAL_MACHINE, RegisteredApplicationsKey, RegisteredApplicationName,
                 CapabilitiesPath);
    SetRegString(HKEY_LOCAL_MACHINE, CapabilitiesKey, ApplicationDescriptionName,
                 ApplicationDescription);
    for (std::size_t group = 0; group < AssociationGroups.size(); ++group) {
        std::wstring_view progId = group == ZipGroup ? ZipProgId : ArchiveProgId;
        ForEachExtension(AssociationGroups[group].extensions, [&](std::wstring_view extension) {
            SetRegString(HKEY_LOCAL_MACHINE, FileAssociationsKey, extension, progId);
        });
    }
}

void RemoveApplicationRegistration() {
    DeleteRegValue(HKEY_LOCAL_MACHINE, RegisteredApplicationsKey, RegisteredApplicationName);
    if (WasCreated(RegisteredApplicationsKey))
        DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, RegisteredApplicationsKey);
    DeleteRegTree(HKEY_LOCAL_MACHINE, L""); // the product key, capabilities included
}

} // namespace

void RegisterShellExtension(const SetupOptions& options, const Installation& installation,
                            std::wstring_view moduleFile, std::wstring_view clsid,
                            std::wstring_view handlerName, bool is32) noexcept {
    try {
        const Extension extension{clsid, handlerName, installation.File(moduleFile)};
        if (options.ShellExt) {
            if (FileExists(extension.modulePath)) {
                RegView32Scope view(is32);
                WriteRows(RowWhen::ModuleExists, extension);
            }
            WriteRows(RowWhen::Always, extension);
            if (ClassicMenuWanted(options))
                WriteRows(RowWhen::ClassicMenu, extension);
            else
                DeleteRows(RowWhen::ClassicMenu, extension);
            return;
        }
        DeleteServerKeys(extension);
        {
            RegView32Scope view(is32);
            DeleteServerKeys(extension);
        }
        DeleteRows(RowWhen::Always, extension);
        if (!is32 && IsWindows11())
            ManageWin11Package(false, options.ExtAll, installation);
        DeleteRows(RowWhen::ClassicMenu, extension);
    } catch (...) {
        // Out of memory for a key path: the registration stays as far as it got.
    }
}

void RegisterShellIntegration(bool remove, const SetupOptions& options,
                              const Installation& installation) noexcept {
    for (const ShellExtensionModule& module : ShellExtensionModules)
        RegisterShellExtension(options, installation, module.moduleFile, module.clsid,
                               module.handlerName, module.is32);
    try {
        if (GetWindowsVersion() >= ApplicationRegistrationMinVersion) {
            if (remove)
                RemoveApplicationRegistration();
            else
                WriteApplicationRegistration();
        } else if (remove) {
            DeleteRegTree(HKEY_LOCAL_MACHINE, L"");
        }
    } catch (...) {
        // As above.
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace tolvik
