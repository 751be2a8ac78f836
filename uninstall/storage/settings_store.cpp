#include "storage/settings_store.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "files/text.h"
#include "places/places.h"
#include "storage/data_folders.h"
#include "support/elevation.h"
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
// The largest per-user settings file an elevated run reads.
constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;
// What ends a line (or, for NUL, the whole text) when the file is read back.
constexpr std::wstring_view kLineBreaks{L"\r\n\0", 3};
// What may not stand in an entry's name besides the line breaks: the first "=" ends the name.
constexpr std::wstring_view kNameBreaks{L"=\r\n\0", 4};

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

} // namespace

bool ParseSettingsLine(std::wstring_view line, SettingsEntry& entry) {
    if (line.empty() || !IsAsciiLetter(line.front()))
        return false;
    if (line.find_first_of(kLineBreaks) != std::wstring_view::npos)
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

bool FitsOnOneLine(std::wstring_view name, std::wstring_view value) noexcept {
    return name.find_first_of(kNameBreaks) == std::wstring_view::npos &&
           value.find_first_of(kLineBreaks) == std::wstring_view::npos;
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
        if (FitsOnOneLine(entry.name, entry.value))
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
    // The per-user file of an elevated run holds the user's own keys and nothing else.
    return active_ && IsStoreRoot(root) && !keyPath.starts_with(L'\\') &&
           (!userFile_ || root == HKEY_CURRENT_USER);
}

const SettingsEntry* SettingsStore::Find(const std::wstring& name) const noexcept {
    for (const SettingsEntry& entry : entries_)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

DWORD SettingsStore::Put(std::wstring name, std::wstring value, EntryType type) {
    // Text that came from anywhere (another registry value, a dialog) must not become lines of
    // its own choosing in the file.
    if (!FitsOnOneLine(name, value))
        return ERROR_INVALID_PARAMETER;
    // A line kept without being believed gives way to the value now written.
    std::erase_if(kept_, [&](const SettingsEntry& entry) { return entry.name == name; });
    for (SettingsEntry& entry : entries_) {
        if (entry.name == name) {
            entry.value = std::move(value);
            entry.type = type;
            return ERROR_SUCCESS;
        }
    }
    entries_.push_back({std::move(name), std::move(value), type});
    return ERROR_SUCCESS;
}

bool SettingsStore::SetString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                              std::wstring_view text, DWORD& result) noexcept {
    if (!Accepts(root, keyPath)) {
        if (integration_)
            return false;
        result = ERROR_SUCCESS;
        return true;
    }
    try {
        result =
            Put(SettingsEntryName(root, keyPath, name), std::wstring(text), EntryType::EntryString);
    } catch (const std::bad_alloc&) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
    return true;
}

bool SettingsStore::SetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                              DWORD value, DWORD& result) noexcept {
    if (!Accepts(root, keyPath)) {
        if (integration_)
            return false;
        result = ERROR_SUCCESS;
        return true;
    }
    try {
        result = Put(SettingsEntryName(root, keyPath, name), std::to_wstring(value),
                     EntryType::EntryNumber);
    } catch (const std::bad_alloc&) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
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
    const SettingsEntry* entry = nullptr;
    try {
        entry = Find(SettingsEntryName(root, keyPath, name));
    } catch (const std::bad_alloc&) {
        // No room for the entry's name: read as missing.
    }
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
    const SettingsEntry* entry = nullptr;
    try {
        entry = Find(SettingsEntryName(root, keyPath, name));
    } catch (const std::bad_alloc&) {
        // As above.
    }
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
    const SettingsEntry* entry = nullptr;
    try {
        entry = Find(SettingsEntryName(root, keyPath, name));
    } catch (const std::bad_alloc&) {
        // As above.
    }
    length = entry ? entry->value.size() + 1 : 0;
    return true;
}

bool SettingsStore::DeleteValues(HKEY root, std::wstring_view keyPath,
                                 std::wstring_view name) noexcept {
    if (!Accepts(root, keyPath))
        return !integration_;
    try {
        const std::wstring entryName = SettingsEntryName(root, keyPath, name);
        // An empty value name gives the key's own name ending in "\": every entry under the key.
        const bool wholeKey = name.empty();
        const auto covered = [&](const SettingsEntry& entry) {
            return wholeKey ? entry.name.starts_with(entryName) : entry.name == entryName;
        };
        std::erase_if(entries_, covered);
        std::erase_if(kept_, covered);
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors: nothing is deleted, and the registry is still not touched.
    }
    return true;
}

bool SettingsStore::DeleteKeyIfEmpty(HKEY root, std::wstring_view keyPath, bool& deleted) noexcept {
    if (!Accepts(root, keyPath) && integration_)
        return false;
    // With Integration off an outside key is left alone; a key of the file holds entries or does
    // not exist: either way there is nothing to delete.
    deleted = false;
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
        // Always an answer: the store is active and the key is its own.
        DWORD result = ERROR_SUCCESS;
        (void)SetNumber(nullptr, kSwitchKey, name, on ? 1 : 0, result);
        return on;
    };
    appData_ = readSwitch(kAppDataSwitch);
    integration_ = readSwitch(kIntegrationSwitch);
    saveSettings_ = readSwitch(kSaveSettingsSwitch);
}

void SettingsStore::SetFolder(const std::wstring& folder, bool machineEntriesTrusted) {
    folder_ = folder;
    machineEntriesTrusted_ = machineEntriesTrusted;
}

void SettingsStore::Load() noexcept {
    if (active_ || loadTried_)
        return;
    loadTried_ = true;
    try {
        std::wstring path = folder_.empty() ? std::wstring() : MakePath(folder_, SettingsFileName);
        StringList lines;
        bool userFile = false;
        if (!path.empty() && FileExists(path)) {
            if (!ReadTextLines(path, lines))
                return;
        } else {
            std::wstring folder;
            if (!GetAppDataFolder(folder))
                return;
            path = MakePath(folder, SettingsFileName);
            if (!IsProcessElevated()) {
                if (!FileExists(path) || !ReadTextLines(path, lines))
                    return;
            } else {
                // The per-user file is the user's to change at any time. An elevated run keeps
                // the user's choices in it, as the archiver reads them from there, but takes
                // nothing else from it (no machine entry, no switch), and reads and replaces it
                // only as a plain file in the user's places: never through a link to elsewhere.
                Place place;
                std::string bytes;
                if (!UserPlace(path, place) || !ReadPlainFile(path, kMaxSettingsFileBytes, bytes))
                    return;
                TextLinesOf(bytes, lines);
                userFile = true;
            }
        }
        std::vector<SettingsEntry> entries;
        std::vector<SettingsEntry> kept;
        const wchar_t* line = nullptr;
        while (NextString(lines, &line)) {
            SettingsEntry entry;
            if (!ParseSettingsLine(line, entry))
                continue;
            // Machine entries from a folder others can change are written back as they stand,
            // never believed.
            const bool believed =
                machineEntriesTrusted_ || !entry.name.starts_with(kLocalMachinePrefix);
            (believed ? entries : kept).push_back(std::move(entry));
        }
        path_ = std::move(path);
        entries_ = std::move(entries);
        kept_ = std::move(kept);
        userFile_ = userFile;
        active_ = true;
        if (!userFile_)
            ReadSwitches();
    } catch (const std::bad_alloc&) {
        // A file too large to hold: the store stays inactive.
        entries_.clear();
        kept_.clear();
        path_.clear();
        userFile_ = false;
        active_ = false;
    }
}

bool SettingsStore::Save() noexcept {
    if (!active_ || !saveSettings_)
        return false;
    try {
        std::vector<SettingsEntry> all = entries_;
        all.insert(all.end(), kept_.begin(), kept_.end());
        const std::wstring text = FormatSettingsFile(all);
        // The file is replaced where it was found: beside the program, in the folder it was read
        // from, or, for the per-user file of an elevated run, in the user's places.
        Place place;
        if (userFile_) {
            if (!UserPlace(path_, place))
                return false;
        } else {
            std::wstring folder = path_;
            RemoveNameFromPath(folder);
            place = Place{folder, GetFileName(path_)};
        }
        return ReplacePlaceFile(place, std::string_view(reinterpret_cast<const char*>(text.data()),
                                                        text.size() * sizeof(wchar_t)));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SettingsStore::Clear() noexcept {
    entries_.clear();
    kept_.clear();
    userFile_ = false;
    active_ = false;
    loadTried_ = false;
}

SettingsStore& GetSettingsStore() noexcept {
    static SettingsStore store;
    return store;
}

} // namespace tolvik
