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

// A registry tree with its values, as it was before a test.
struct RegTreeSnapshot {
    bool exists = false;
    std::vector<std::pair<std::wstring, std::pair<DWORD, std::vector<BYTE>>>> values;
    std::vector<std::pair<std::wstring, RegTreeSnapshot>> children;
};

inline RegTreeSnapshot TakeSnapshot(HKEY root, const std::wstring& path, REGSAM view) {
    RegTreeSnapshot snapshot;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return snapshot;
    snapshot.exists = true;
    DWORD nameMax = 0, valueNameMax = 0, dataMax = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &nameMax, nullptr, nullptr,
                     &valueNameMax, &dataMax, nullptr, nullptr);
    std::wstring name(std::max(nameMax, valueNameMax) + 1, L'\0');
    std::vector<BYTE> data(dataMax + 1);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS)
            break;
        snapshot.values.push_back({std::wstring(name.data(), nameLength),
                                   {type, std::vector<BYTE>(data.begin(), data.begin() + size)}});
    }
    std::vector<std::wstring> childNames;
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        childNames.emplace_back(name.data(), nameLength);
    }
    RegCloseKey(key);
    for (const std::wstring& child : childNames)
        snapshot.children.emplace_back(child, TakeSnapshot(root, path + L"\\" + child, view));
    return snapshot;
}

inline void RestoreSnapshot(HKEY root, const std::wstring& path, const RegTreeSnapshot& snapshot,
                            REGSAM view) {
    if (!snapshot.exists)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& [name, value] : snapshot.values)
        RegSetValueExW(key, name.c_str(), 0, value.first, value.second.data(),
                       static_cast<DWORD>(value.second.size()));
    RegCloseKey(key);
    for (const auto& [child, tree] : snapshot.children)
        RestoreSnapshot(root, path + L"\\" + child, tree, view);
}

// A key removed for the test (so it starts from nothing) and put back as it was afterwards: the
// Wine prefix holds some of the keys setup writes (HKCR\.zip and others).
class RestoredRegKey {
  public:
    RestoredRegKey(HKEY root, std::wstring path, REGSAM view = 0)
        : root_(root), path_(std::move(path)), view_(view),
          saved_(TakeSnapshot(root_, path_, view_)) {
        DeleteKeyTree(root_, path_, view_);
    }
    RestoredRegKey(const RestoredRegKey&) = delete;
    RestoredRegKey& operator=(const RestoredRegKey&) = delete;
    ~RestoredRegKey() {
        DeleteKeyTree(root_, path_, view_);
        RestoreSnapshot(root_, path_, saved_, view_);
    }

  private:
    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    RegTreeSnapshot saved_;
};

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
