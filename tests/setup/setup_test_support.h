// Support for the setup tests: registry keys put back as they were, the whole registry and file
// footprint of a setup run, and the setup dialog of a running Uninstall.exe.
#pragma once

#include "common/fixtures.h"

#include "integration/integration.h"
#include "integration/shell_extension.h"
#include "integration/shortcuts.h"
#include "integration/uninstall_entry.h"
#include "setup/association_groups.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::test {

inline const HKEY HKCR = HKEY_CLASSES_ROOT;
inline const HKEY HKCU = HKEY_CURRENT_USER;
inline const HKEY HKLM = HKEY_LOCAL_MACHINE;


// One value in a key that exists anyway, removed for the test and put back afterwards.
class RestoredRegValue {
  public:
    RestoredRegValue(HKEY root, std::wstring path, std::wstring name, REGSAM view = 0)
        : root_(root), path_(std::move(path)), name_(std::move(name)), view_(view) {
        existed_ = ReadValue(root_, path_, name_, type_, data_, view_);
        Delete();
    }
    RestoredRegValue(const RestoredRegValue&) = delete;
    RestoredRegValue& operator=(const RestoredRegValue&) = delete;
    ~RestoredRegValue() {
        Delete();
        if (existed_)
            WriteValue(root_, path_, name_, type_, data_.data(), static_cast<DWORD>(data_.size()),
                       view_);
    }

  private:
    void Delete() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, path_.c_str(), 0, KEY_SET_VALUE | view_, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name_.c_str());
            RegCloseKey(key);
        }
    }
    HKEY root_;
    std::wstring path_, name_;
    REGSAM view_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

inline std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

// Key paths for the test's own registry access (no leading backslash).
inline std::wstring Absolute(std::wstring_view productRelative) {
    return std::wstring(productRelative.substr(productRelative.starts_with(L"\\") ? 1 : 0));
}

// Everything a setup run may write, removed before the test and put back (or removed) after it.
class SetupFootprint {
  public:
    SetupFootprint() {
        auto restore = [this](HKEY root, std::wstring path, REGSAM view = 0) {
            keys_.push_back(std::make_unique<RestoredRegKey>(root, std::move(path), view));
        };
        restore(HKCU, L"Software\\Tolvik");
        for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
            restore(HKLM, L"Software\\Tolvik", view);
            restore(HKLM, Absolute(AppPathsKey), view);
        }
        restore(HKLM, Absolute(UninstallEntryKey));
        for (const AssociationGroup& group : AssociationGroups)
            ForEachExtension(group.extensions, [&](std::wstring_view extension) {
                restore(HKCR, std::wstring(extension));
            });
        for (const wchar_t* key : {L".rev", L".ace", L"Tolvik", L"Tolvik.ZIP", L"Tolvik.REV"})
            restore(HKCR, key);
        for (const ShellExtensionModule& module : ShellExtensionModules) {
            const std::wstring clsid(module.clsid);
            const std::wstring handler(module.handlerName);
            for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
                restore(HKCR, L"CLSID\\" + clsid, view);
            restore(HKCR, L"exefile\\shellex\\PropertySheetHandlers\\" + clsid);
            for (const wchar_t* parent :
                 {L"*\\shellex\\ContextMenuHandlers\\", L"Folder\\shellex\\ContextMenuHandlers\\",
                  L"lnkfile\\shellex\\ContextMenuHandlers\\",
                  L"Folder\\shellex\\DragDropHandlers\\", L"Drive\\shellex\\DragDropHandlers\\"})
                restore(HKCR, parent + handler);
            for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
                values_.push_back(std::make_unique<RestoredRegValue>(
                    HKLM, Absolute(ApprovedExtensionsKey), clsid, view));
        }
        values_.push_back(std::make_unique<RestoredRegValue>(
            HKLM, Absolute(RegisteredApplicationsKey), std::wstring(RegisteredApplicationName)));
        RemoveShortcuts();
    }
    SetupFootprint(const SetupFootprint&) = delete;
    SetupFootprint& operator=(const SetupFootprint&) = delete;
    ~SetupFootprint() { RemoveShortcuts(); }

    static void RemoveShortcuts() {
        const std::wstring link(ShortcutFileName);
        for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU,
                          CSIDL_COMMON_STARTMENU})
            DeleteFileW((ShellFolder(csidl) + L"\\" + link).c_str());
        for (int csidl : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS})
            DeleteTree(ShellFolder(csidl) + L"\\" + std::wstring(ProgramGroupName));
    }

  private:
    std::vector<std::unique_ptr<RestoredRegKey>> keys_;
    std::vector<std::unique_ptr<RestoredRegValue>> values_;
};

} // namespace tolvik::test
