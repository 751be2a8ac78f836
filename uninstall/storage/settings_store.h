// The settings store: the in-memory form of the portable settings file "Tolvik.ini".
//
// The registry layer (storage/registry.h) offers every operation on a value or key to the store
// before it touches the registry. Each question below returns true when the store has answered
// it; the registry must then be left alone.
//
// None of the questions throws: out of memory, a question about the file's entries is answered
// as having failed (a set with ERROR_NOT_ENOUGH_MEMORY, a read with the caller's default, a
// deletion deleting nothing), never passed on to the registry.
//
// When a settings file lies beside the executable (or, failing that, in the per-user data folder),
// the operations on the product's own keys (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, a key path
// relative to the product key) are answered from the file's entries. All others go to the
// registry, unless the file's switch Global\Integration is 0: then they are answered by doing
// nothing. Without a settings file the store answers nothing and its Integration flag reads true.
//
// The per-user file is the user's to change at any time. In an elevated run it answers only for
// the user's own keys (HKEY_CURRENT_USER): its machine entries and its switches count for nothing
// (they stay in the file as they stand), and it is read and replaced only as a plain file in the
// user's places (UserPlace), never through a link.
//
// Roots are HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT (reads only), or null for the
// switches of the key "Global"; key paths are given as the caller of the registry layer wrote
// them. An empty value name names the key's default value. Only the product keys have entries
// ("HKCU\" and "HKLM\"): classes, the machine's (HKEY_LOCAL_MACHINE\Software\Classes) as well as
// the user's, lie outside them and never reach the file. A line of any other name (one beginning
// "HKCR\", say) is kept as it stands and answers nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

inline constexpr std::wstring_view SettingsFileName = L"Tolvik.ini";

enum class EntryType { EntryNumber = 0, EntryString = 1, EntryBinary = 2 };

// One line of the settings file: the name before the first "=" and the value as it stands after
// the type marker.
struct SettingsEntry {
    std::wstring name;
    std::wstring value;
    EntryType type = EntryType::EntryNumber;
};

// The entry a line gives; false for a line that is not an entry (it must begin with an ASCII
// letter and contain "=") and for text that is more than one line (it holds CR, LF or NUL).
[[nodiscard]] bool ParseSettingsLine(std::wstring_view line, SettingsEntry& entry);

// True when an entry of this name and value can be written as one line that reads back as the
// same entry: the name holds no "=", and neither holds CR, LF or NUL (the reader ends a line at
// CR or LF and the whole text at NUL).
[[nodiscard]] bool FitsOnOneLine(std::wstring_view name, std::wstring_view value) noexcept;

// The line an entry is written as, without its line break. Only meaningful for an entry that
// FitsOnOneLine.
std::wstring FormatSettingsLine(const SettingsEntry& entry);

// The entry name of value name under keyPath: "HKCU\" or "HKLM\" (nothing for a null root), the
// key path, then "\" and the value name unless the left part is empty or already ends in "\".
std::wstring SettingsEntryName(HKEY root, std::wstring_view keyPath, std::wstring_view name);

// A value read as a number: an optional "-", then decimal digits up to the first other
// character (none: 0), wrapping like the 64-bit arithmetic it is; the caller keeps the low 32
// bits, so "-1" reads as 4294967295.
std::int64_t ReadSettingsNumber(std::wstring_view value) noexcept;

// The whole file as written: the byte-order mark, then every entry's line with CR LF, the
// entries sorted by name (UTF-16 code units compared as unsigned numbers, a prefix first, equal
// names in list order). An entry that does not fit on one line is left out, so no entry can
// ever add lines of its own.
std::wstring FormatSettingsFile(const std::vector<SettingsEntry>& entries);

class SettingsStore {
  public:
    SettingsStore() noexcept = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    // Saves (when a file is active and saving is on), then clears.
    ~SettingsStore();

    // On an answer result holds what the registry write would have returned: 0 when the entry
    // was put (or, with Integration off, ignored); ERROR_INVALID_PARAMETER, with the entries
    // unchanged, when the entry does not fit on one line of the file (FitsOnOneLine); or
    // ERROR_NOT_ENOUGH_MEMORY. Without an answer result is untouched.
    [[nodiscard]] bool SetString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 std::wstring_view text, DWORD& result) noexcept;
    [[nodiscard]] bool SetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 DWORD value, DWORD& result) noexcept;
    // On an answer the buffer holds the stored text or the default, cut to buffer.size() - 1
    // characters and terminated (an empty buffer gets nothing). Without an answer the buffer is
    // untouched.
    [[nodiscard]] bool GetStringBuf(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                    std::span<wchar_t> buffer,
                                    std::wstring_view defaultText) noexcept;
    // On an answer value holds the stored number (its low 32 bits) or defaultValue; otherwise it
    // is untouched.
    [[nodiscard]] bool GetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 DWORD defaultValue, DWORD& value) noexcept;
    // On an answer length holds the stored text's length + 1, or 0 when there is no entry.
    [[nodiscard]] bool GetStringLength(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                       std::size_t& length) noexcept;
    // With a value name: every entry of that exact name; with an empty one: the key with all its
    // sub-keys.
    [[nodiscard]] bool DeleteValues(HKEY root, std::wstring_view keyPath,
                                    std::wstring_view name) noexcept;
    // The key alone, only when it is empty. A key of the file exists only through its entries
    // (its values and those of its sub-keys), so one that exists is never empty: on an answer
    // nothing is deleted and deleted holds false.
    [[nodiscard]] bool DeleteKeyIfEmpty(HKEY root, std::wstring_view keyPath,
                                        bool& deleted) noexcept;
    // Asked only about keys outside the product keys (a class key, say); on an answer exists
    // holds false.
    [[nodiscard]] bool HasKey(HKEY root, std::wstring_view keyPath, bool& exists) noexcept;

    // The installation folder, where the settings file beside the program lies; told once at
    // start-up, before the first question. Until then only the per-user file can be found. When
    // others than administrators can change that folder (machineEntriesTrusted false), the file's
    // machine entries ("HKLM\...": remembered owners, created-key marks) are not taken: the
    // machine's state is then judged as if nothing had been recorded. They stay in the file.
    void SetFolder(const std::wstring& folder, bool machineEntriesTrusted = true);
    // Locates and reads the settings file, once per process (until Clear).
    void Load() noexcept;
    // Writes the settings file now; true when it was written. The new contents go to a file of
    // their own in the same folder that then replaces the settings file in one step
    // (ReplacePlaceFile), so a failure at any point leaves the previous file as it was. The new
    // file keeps the settings file's security descriptor (owner and access list) and its hidden
    // and system attributes. A settings file that is read-only, a link, or has another name as
    // well (a hard link) is not replaced.
    bool Save() noexcept;
    // Drops all entries; the store is inactive and loads again on the next question. The
    // Integration flag keeps its value.
    void Clear() noexcept;

    // False only when a settings file switches the shell integration off. Does not load.
    [[nodiscard]] bool Integration() const noexcept { return integration_; }
    // The file's Global\AppData switch (the archiver's; this program only keeps it).
    [[nodiscard]] bool AppData() const noexcept { return appData_; }
    // A settings file was found and read.
    [[nodiscard]] bool Active() const noexcept { return active_; }
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }
    [[nodiscard]] const std::vector<SettingsEntry>& Entries() const noexcept { return entries_; }

  private:
    // Loads, then tells whether the operation is the store's own (true) and not an outside one.
    bool Accepts(HKEY root, std::wstring_view keyPath) noexcept;
    const SettingsEntry* Find(const std::wstring& name) const noexcept;
    // Puts the entry (the first of that name gets the new value, else it is appended); 0, or
    // ERROR_INVALID_PARAMETER with nothing changed when it does not fit on one line.
    DWORD Put(std::wstring name, std::wstring value, EntryType type);
    void ReadSwitches();

    std::wstring folder_;
    bool machineEntriesTrusted_ = true;
    std::wstring path_;
    std::vector<SettingsEntry> entries_; // file order, new entries appended
    // Lines that answer nothing but are written back: the machine entries of a file in a folder
    // others can change. A value written or deleted under the same name replaces them.
    std::vector<SettingsEntry> kept_;
    bool userFile_ = false; // the per-user file, read by an elevated run
    bool active_ = false;
    bool loadTried_ = false;
    bool appData_ = true;
    bool integration_ = true;
    bool saveSettings_ = true;
};

// The process's one store, created on first use.
SettingsStore& GetSettingsStore() noexcept;

} // namespace tolvik
