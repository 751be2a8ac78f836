#include "storage/settings_store.h"

#include "files/file.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "files/text.h"
#include "storage/data_folders.h"
#include "support/handles.h"

#include <algorithm>
#include <new>

namespace tolvik {

namespace {

constexpr std::wstring_view kCurrentUserPrefix = L"HKCU\\";
constexpr std::wstring_view kLocalMachinePrefix = L"HKLM\\";
constexpr std::wstring_view kBinaryMarker = L"bin:";
constexpr std::wstring_view kSwitchKey = L"Global";
constexpr std::wstring_view kAppDataSwitch = L"AppData";
constexpr std::wstring_view kIntegrationSwitch = L"Integration";
constexpr std::wstring_view kSaveSettingsSwitch = L"SaveSettings";
constexpr wchar_t kByteOrderMark = 0xFEFF;
// Names tried for the file that receives the new contents before it replaces the settings file.
constexpr int kTemporaryNameTries = 100;
// Attributes of the settings file that its replacement takes over.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool IsAsciiLetter(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::wstring_view RootPrefix(HKEY root) noexcept {
    if (root == HKEY_CURRENT_USER)
        return kCurrentUserPrefix;
    if (root == HKEY_LOCAL_MACHINE)
        return kLocalMachinePrefix;
    return {};
}

bool IsStoreRoot(HKEY root) noexcept {
    return root == nullptr || root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

// Code units compared as unsigned numbers; a name that is a prefix of another comes first.
bool NameBefore(const SettingsEntry* a, const SettingsEntry* b) noexcept {
    return std::lexicographical_compare(
        a->name.begin(), a->name.end(), b->name.begin(), b->name.end(), [](wchar_t x, wchar_t y) {
            return static_cast<std::uint16_t>(x) < static_cast<std::uint16_t>(y);
        });
}

// A name beside the settings file that nothing uses yet; empty when none was found.
std::wstring UnusedNameBeside(const std::wstring& path) {
    const std::wstring base = path + L".~" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::wstring candidate = base;
        if (attempt > 0)
            candidate += L"-" + std::to_wstring(attempt);
        candidate += L".tmp";
        if (GetFileAttr(candidate) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            return candidate;
    }
    return {};
}

} // namespace

bool ParseSettingsLine(std::wstring_view line, SettingsEntry& entry) {
    if (line.empty() || !IsAsciiLetter(line.front()))
        return false;
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos)
        return false;
    entry.name.assign(line.substr(0, equals));
    std::wstring_view value = line.substr(equals + 1);
    if (value.starts_with(L'"')) {
        value.remove_prefix(1);
        if (!value.empty() && value.back() == L'"')
            value.remove_suffix(1);
        entry.type = EntryType::EntryString;
    } else if (value.starts_with(kBinaryMarker)) {
        value.remove_prefix(kBinaryMarker.size());
        entry.type = EntryType::EntryBinary;
    } else {
        entry.type = EntryType::EntryNumber;
    }
    entry.value.assign(value);
    return true;
}

std::wstring FormatSettingsLine(const SettingsEntry& entry) {
    std::wstring line = entry.name;
    line += L'=';
    switch (entry.type) {
    case EntryType::EntryString:
        line += L'"';
        line += entry.value;
        line += L'"';
        break;
    case EntryType::EntryBinary:
        line += kBinaryMarker;
        line += entry.value;
        break;
    case EntryType::EntryNumber:
        line += entry.value;
        break;
    }
    return line;
}

std::wstring SettingsEntryName(HKEY root, std::wstring_view keyPath, std::wstring_view name) {
    std::wstring entryName(RootPrefix(root));
    entryName += keyPath;
    if (!entryName.empty() && entryName.back() != L'\\')
        entryName += L'\\';
    entryName += name;
    return entryName;
}

std::int64_t ReadSettingsNumber(std::wstring_view value) noexcept {
    bool negative = false;
    if (value.starts_with(L'-')) {
        negative = true;
        value.remove_prefix(1);
    }
    // Unsigned arithmetic: a number too long for 64 bits wraps instead of overflowing.
    std::uint64_t number = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9')
            break;
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (negative)
        number = 0 - number;
    return static_cast<std::int64_t>(number);
}

std::wstring FormatSettingsFile(const std::vector<SettingsEntry>& entries) {
    std::vector<const SettingsEntry*> sorted;
    sorted.reserve(entries.size());
    for (const SettingsEntry& entry : entries)
        sorted.push_back(&entry);
    std::stable_sort(sorted.begin(), sorted.end(), NameBefore);
    std::wstring text(1, kByteOrderMark);
    for (const SettingsEntry* entry : sorted) {
        text += FormatSettingsLine(*entry);
        text += L"\r\n";
    }
    return text;
}

SettingsStore::~SettingsStore() {
    Save();
    Clear();
}

bool SettingsStore::Accepts(HKEY root, std::wstring_view keyPath) noexcept {
    Load();
    return active_ && IsStoreRoot(root) && !keyPath.starts_with(L'\\');
}

const SettingsEntry* SettingsStore::Find(const std::wstring& name) const noexcept {
    for (const SettingsEntry& entry : entries_)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void SettingsStore::Put(std::wstring name, std::wstring value, EntryType type) {
    for (SettingsEntry& entry : entries_) {
        if (entry.name == name) {
            entry.value = std::move(value);
            entry.type = type;
            return;
        }
    }
    entries_.push_back({std::move(name), std::move(value), type});
}

bool SettingsStore::SetString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                              std::wstring_view text) noexcept {
    if (!Accepts(root, keyPath))
        return !integration_;
    Put(SettingsEntryName(root, keyPath, name), std::wstring(text), EntryType::EntryString);
    return true;
}

bool SettingsStore::SetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                              DWORD value) noexcept {
    if (!Accepts(root, keyPath))
        return !integration_;
    Put(SettingsEntryName(root, keyPath, name), std::to_wstring(value), EntryType::EntryNumber);
    return true;
}

bool SettingsStore::GetStringBuf(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 std::span<wchar_t> buffer,
                                 std::wstring_view defaultText) noexcept {
    if (!Accepts(root, keyPath)) {
        if (integration_)
            return false;
        CopyCut(buffer, defaultText);
        return true;
    }
    const SettingsEntry* entry = Find(SettingsEntryName(root, keyPath, name));
    CopyCut(buffer, entry ? std::wstring_view(entry->value) : defaultText);
    return true;
}

bool SettingsStore::GetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                              DWORD defaultValue, DWORD& value) noexcept {
    if (!Accepts(root, keyPath)) {
        if (integration_)
            return false;
        value = defaultValue;
        return true;
    }
    const SettingsEntry* entry = Find(SettingsEntryName(root, keyPath, name));
    value = entry ? static_cast<DWORD>(ReadSettingsNumber(entry->value)) : defaultValue;
    return true;
}

bool SettingsStore::GetStringLength(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                    std::size_t& length) noexcept {
    if (!Accepts(root, keyPath)) {
        if (integration_)
            return false;
        length = 0;
        return true;
    }
    const SettingsEntry* entry = Find(SettingsEntryName(root, keyPath, name));
    length = entry ? entry->value.size() + 1 : 0;
    return true;
}

bool SettingsStore::DeleteValues(HKEY root, std::wstring_view keyPath,
                                 std::wstring_view name) noexcept {
    if (!Accepts(root, keyPath))
        return !integration_;
    const std::wstring entryName = SettingsEntryName(root, keyPath, name);
    // An empty value name gives the key's own name ending in "\": every entry under the key.
    const bool wholeKey = name.empty();
    std::erase_if(entries_, [&](const SettingsEntry& entry) {
        return wholeKey ? entry.name.starts_with(entryName) : entry.name == entryName;
    });
    return true;
}

bool SettingsStore::HasKey(HKEY, std::wstring_view, bool& exists) noexcept {
    Load();
    if (integration_)
        return false;
    exists = false;
    return true;
}

void SettingsStore::ReadSwitches() {
    auto readSwitch = [this](std::wstring_view name) {
        DWORD value = 1;
        (void)GetNumber(nullptr, kSwitchKey, name, 1, value);
        const bool on = value != 0;
        (void)SetNumber(nullptr, kSwitchKey, name, on ? 1 : 0);
        return on;
    };
    appData_ = readSwitch(kAppDataSwitch);
    integration_ = readSwitch(kIntegrationSwitch);
    saveSettings_ = readSwitch(kSaveSettingsSwitch);
}

void SettingsStore::Load() noexcept {
    if (active_ || loadTried_)
        return;
    loadTried_ = true;
    try {
        std::wstring path = GetModuleFolderFile(SettingsFileName);
        std::wstring folder;
        if (!FileExists(path) && GetAppDataFolder(folder))
            path = MakePath(folder, SettingsFileName);
        if (path.empty() || !FileExists(path))
            return;
        StringList lines;
        if (!ReadTextLines(path, lines))
            return;
        std::vector<SettingsEntry> entries;
        const wchar_t* line = nullptr;
        while (NextString(lines, &line)) {
            SettingsEntry entry;
            if (ParseSettingsLine(line, entry))
                entries.push_back(std::move(entry));
        }
        path_ = std::move(path);
        entries_ = std::move(entries);
        active_ = true;
        ReadSwitches();
    } catch (const std::bad_alloc&) {
        // A file too large to hold: the store stays inactive.
        entries_.clear();
        path_.clear();
        active_ = false;
    }
}

bool SettingsStore::Save() noexcept {
    if (!active_ || !saveSettings_)
        return false;
    try {
        const DWORD attributes = GetFileAttr(path_);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
            return false; // the settings file may not be replaced
        const std::wstring text = FormatSettingsFile(entries_);
        const std::wstring temporary = UnusedNameBeside(path_);
        if (temporary.empty())
            return false;
        {
            // A file that is not closed below is unfinished, and File deletes it.
            File file;
            if (!file.Create(temporary, ModeUpdate | ModeShareRead))
                return false;
            if (!file.Write(text.data(), text.size() * sizeof(wchar_t)) || !file.Flush() ||
                !file.Close())
                return false;
        }
        ScopeExit removeTemporary([&temporary] {
            ClearFileAttr(temporary);
            RemoveFile(temporary);
        });
        // Hidden or system stays so: the new file takes them on before it moves.
        const DWORD kept = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kKeptAttributes;
        if (kept != 0) {
            std::wstring longName;
            if (!SetFileAttributesW(temporary.c_str(), kept) && MakeLongPath(temporary, longName))
                SetFileAttributesW(longName.c_str(), kept);
        }
        if (!ReplaceWithFile(temporary, path_))
            return false;
        removeTemporary.Dismiss();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SettingsStore::Clear() noexcept {
    entries_.clear();
    active_ = false;
    loadTried_ = false;
}

SettingsStore& GetSettingsStore() noexcept {
    static SettingsStore store;
    return store;
}

} // namespace tolvik
