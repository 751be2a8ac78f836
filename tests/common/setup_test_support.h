// Support for the tests that run setup (setup, places, removal, process): registry keys put back
// as they were, the whole registry and file footprint of a setup run, and the setup dialog of a
// running Uninstall.exe.
#pragma once

#include "common/fixtures.h"

#include "integration/integration.h"
#include "integration/shell_extension.h"
#include "integration/shortcuts.h"
#include "integration/uninstall_entry.h"
#include "resources/setup_dialog_ids.h"
#include "model/association_groups.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::test {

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

// A text of the program's own string table (linked into the test executable), as the program
// shows it without a language file.
inline std::wstring ProgramText(int id) {
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                   reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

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

// ---------------------------------------------------------------------------------------------
// The portable settings file.

inline constexpr std::wstring_view PortableFileName = L"Tolvik.ini";

// Names of the files a save of the settings file in folder may leave beside it
// ("Tolvik.ini.~<process>.tmp" and the like).
inline std::vector<std::wstring> SettingsFileLeftovers(const std::wstring& folder) {
    return NamesMatching(folder + L"\\" + std::wstring(PortableFileName) + L".~*");
}

// A settings file "Tolvik.ini" in a folder (beside the Uninstall.exe a test runs) for the scope of
// a test: written with the given bytes, and removed afterwards together with whatever a save left
// beside it.
class PortableSettingsFile {
  public:
    PortableSettingsFile(const std::wstring& folder, std::string_view bytes)
        : folder_(folder), path_(folder + L"\\" + std::wstring(PortableFileName)) {
        Remove();
        written_ = WriteFileBytes(path_, bytes);
    }
    PortableSettingsFile(const PortableSettingsFile&) = delete;
    PortableSettingsFile& operator=(const PortableSettingsFile&) = delete;
    ~PortableSettingsFile() { Remove(); }

    bool Written() const { return written_; }
    const std::wstring& Path() const { return path_; }

  private:
    void Remove() {
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_.c_str());
        for (const std::wstring& name : SettingsFileLeftovers(folder_)) {
            SetFileAttributesW((folder_ + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((folder_ + L"\\" + name).c_str());
        }
    }
    std::wstring folder_;
    std::wstring path_;
    bool written_ = false;
};

// Lines as the program writes the settings file: UTF-16LE after the byte-order mark, each line
// ending in CR LF.
inline std::string SettingsFileBytes(const std::vector<std::wstring>& lines) {
    std::wstring text(1, wchar_t{0xFEFF});
    for (const std::wstring& line : lines)
        text += line + L"\r\n";
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The lines of a settings file the program wrote; nothing unless the file is UTF-16LE with the
// byte-order mark and every line (the last one too) ends in CR LF with no other line break.
inline std::optional<std::vector<std::wstring>> ReadWrittenSettingsFile(const std::wstring& path) {
    const std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[0] != '\xFF' || bytes[1] != '\xFE')
        return std::nullopt;
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(wchar_t));
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            return std::nullopt; // the last line has no CR LF
        std::wstring line = text.substr(start, end - start);
        if (line.find_first_of(L"\r\n") != std::wstring::npos)
            return std::nullopt;
        lines.push_back(std::move(line));
        start = end + 2;
    }
    return lines;
}

// The text after "=" of the first line whose name (the part before the first "=") is name.
inline std::optional<std::wstring> SettingsLineValue(const std::vector<std::wstring>& lines,
                                                     std::wstring_view name) {
    for (const std::wstring& line : lines) {
        const std::size_t equals = line.find(L'=');
        if (equals != std::wstring::npos && std::wstring_view(line).substr(0, equals) == name)
            return line.substr(equals + 1);
    }
    return std::nullopt;
}

// The first place where two snapshots of a registry tree differ ("" when they are equal), for
// checking that a run left a tree alone.
inline std::wstring RegTreeDifference(const RegTreeSnapshot& before, const RegTreeSnapshot& after,
                                      const std::wstring& at) {
    if (before.exists != after.exists)
        return at + (after.exists ? L": created" : L": deleted");
    for (std::size_t i = 0; i < std::max(before.values.size(), after.values.size()); ++i) {
        if (i >= before.values.size())
            return at + L": value \"" + after.values[i].first + L"\" added";
        if (i >= after.values.size() || before.values[i].first != after.values[i].first)
            return at + L": value \"" + before.values[i].first + L"\" removed or renamed";
        if (before.values[i].second != after.values[i].second)
            return at + L": value \"" + before.values[i].first + L"\" changed";
    }
    auto named = [](const RegTreeSnapshot& tree, const std::wstring& name) {
        return std::find_if(tree.children.begin(), tree.children.end(),
                            [&](const auto& child) { return child.first == name; });
    };
    for (const auto& [name, tree] : after.children)
        if (named(before, name) == before.children.end())
            return at + L"\\" + name + L": created";
    for (const auto& [name, tree] : before.children) {
        const auto now = named(after, name);
        if (now == after.children.end())
            return at + L"\\" + name + L": deleted";
        std::wstring difference = RegTreeDifference(tree, now->second, at + L"\\" + name);
        if (!difference.empty())
            return difference;
    }
    return {};
}

// A registry tree that a run must leave alone.
struct WatchedRegKey {
    HKEY root;
    std::wstring path;
    REGSAM view;
};

// Every tree outside the product's own keys that setup or uninstall may write (HKEY_CLASSES_ROOT
// is HKLM\Software\Classes under Wine), and the product keys themselves.
inline std::vector<WatchedRegKey> RegistryTouchedByIntegration() {
    const std::wstring windows = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
    std::vector<WatchedRegKey> keys;
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
        keys.push_back({HKLM, L"Software\\Classes", view});
        keys.push_back({HKLM, windows + L"App Paths", view});
        keys.push_back({HKLM, windows + L"Uninstall", view});
        keys.push_back({HKLM, windows + L"Shell Extensions\\Approved", view});
        keys.push_back({HKLM, L"Software\\RegisteredApplications", view});
        keys.push_back({HKLM, L"Software\\Tolvik", view});
    }
    keys.push_back({HKCU, L"Software\\Classes", 0});
    keys.push_back({HKCU, L"Software\\Tolvik", 0});
    return keys;
}

inline std::vector<RegTreeSnapshot> TakeSnapshots(const std::vector<WatchedRegKey>& keys) {
    std::vector<RegTreeSnapshot> snapshots;
    for (const WatchedRegKey& key : keys)
        snapshots.push_back(TakeSnapshot(key.root, key.path, key.view));
    return snapshots;
}

// What changed in the watched trees since the snapshots were taken: the first difference in each
// tree that changed; empty when nothing did.
inline std::vector<std::wstring> ChangedSince(const std::vector<WatchedRegKey>& keys,
                                              const std::vector<RegTreeSnapshot>& before) {
    std::vector<std::wstring> changes;
    for (std::size_t i = 0; i < keys.size() && i < before.size(); ++i) {
        const std::wstring where = std::wstring(keys[i].root == HKCU ? L"HKCU\\" : L"HKLM\\") +
                                   keys[i].path +
                                   (keys[i].view == KEY_WOW64_32KEY ? L" (32-bit view)" : L"");
        std::wstring difference = RegTreeDifference(
            before[i], TakeSnapshot(keys[i].root, keys[i].path, keys[i].view), where);
        if (!difference.empty())
            changes.push_back(std::move(difference));
    }
    return changes;
}

// Every link file and program group folder setup may create.
inline std::vector<std::wstring> ShortcutPlaces() {
    std::vector<std::wstring> places;
    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU,
                      CSIDL_COMMON_STARTMENU})
        places.push_back(ShellFolder(csidl) + L"\\" + std::wstring(ShortcutFileName));
    for (int csidl : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS})
        places.push_back(ShellFolder(csidl) + L"\\" + std::wstring(ProgramGroupName));
    return places;
}

// The visible dialogs (#32770) of a process, top-level or owned.
inline std::vector<HWND> ProcessDialogs(DWORD processId) {
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[16] = L"";
            if (owner == s->processId && IsWindowVisible(window) &&
                GetClassNameW(window, name, 16) && std::wstring_view(name) == L"#32770")
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The setup dialog, told from the completion dialog by its note and its select-all button.
inline bool IsSetupDialog(HWND window) {
    return GetDlgItem(window, IDC_SETUPNOTE) != nullptr &&
           GetDlgItem(window, IDC_ASSOCALL) != nullptr;
}

// A process started with the installer's variables cleared and some others set.
class ChildProcess {
  public:
    ChildProcess(const std::wstring& exe, std::wstring_view arguments, const std::wstring& folder,
                 std::vector<std::wstring> environment = {}) {
        environment.insert(environment.begin(), {L"sfxcmd=", L"sfxname="});
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
        for (const std::wstring& e : environment) {
            const std::wstring name = e.substr(0, e.find(L'='));
            const std::wstring value = e.substr(e.find(L'=') + 1);
            wchar_t old[1024];
            const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 1024);
            saved.emplace_back(name,
                               n > 0 && n < 1024 ? std::optional<std::wstring>(old) : std::nullopt);
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        }
        std::wstring commandLine = L"\"" + exe + L"\" " + std::wstring(arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.c_str(), &startup, &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
            id_ = process.dwProcessId;
        }
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (process_ == nullptr)
            return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }

    // Waits for the end; onWindow is called for every visible dialog seen meanwhile. The exit
    // code, or nullopt when the process did not end within timeoutMs.
    std::optional<DWORD> Wait(const std::function<void(HWND)>& onWindow = {},
                              DWORD timeoutMs = 60000) {
        for (DWORD waited = 0; waited <= timeoutMs; waited += 50) {
            if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(process_, &code);
                return code;
            }
            if (onWindow)
                for (HWND window : ProcessDialogs(id_))
                    onWindow(window);
        }
        return std::nullopt;
    }

    // The setup dialog, once it is visible; null when it does not appear within timeoutMs.
    HWND WaitForSetupDialog(DWORD timeoutMs = 30000) const {
        for (DWORD waited = 0; waited <= timeoutMs; waited += 50) {
            for (HWND window : ProcessDialogs(id_))
                if (IsSetupDialog(window))
                    return window;
            if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }

  private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

} // namespace tolvik::test
