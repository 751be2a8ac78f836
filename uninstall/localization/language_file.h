// The language file "uninstall.lng": a translation of the program's texts, read once at start-up.
//
// The file may begin with any material; its messages section starts at the marker "***messages**"
// (written as 8-bit ANSI text or as UTF-16LE; the form it is found in decides how the section is
// read). After the marker each line is a directive (":STRINGS", ":DIALOG name", ":MENU name",
// ":DIRECTION word"), an entry (a key, a space, tab or comma, and the text), or a comment.
// Entries are stored under their full name: the section prefix and the key, "s:IDS_HOMEURL" or
// "$SETUPDLG:CAPTION".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

// Limits of the file format. Longer input is cut at these lengths, never rejected.
inline constexpr std::size_t MaxEntryNameLength = 49;        // bytes of a stored name
inline constexpr std::size_t KeySeparatorSpan = 99;          // the separator after a key must lie
                                                             // within a line's first 99 characters
inline constexpr std::size_t MaxDirectiveArgument = 99;      // characters of a directive argument
inline constexpr std::size_t MaxSectionPrefix = 99;          // bytes of a section prefix
inline constexpr std::size_t MaxValueLength = 65536;         // UTF-16 units of a stored text
inline constexpr std::size_t MaxMessagesUnits = 1048576;     // UTF-16 units of the section parsed
inline constexpr std::size_t MessagesSectionBytes = 2097152; // bytes read from the marker on
inline constexpr std::uint64_t MarkerSearchRange = 4186112;  // the marker must begin before this
inline constexpr std::size_t MarkerSearchBlock = 8192;       // bytes read per search step
// Size in bytes (terminator included) of a full name handed out by FindNameById, and in units
// of the name that FindDialogText looks up.
inline constexpr std::size_t LanguageNameSize = 80;

struct LanguageEntry {
    std::string name;  // ANSI, at most MaxEntryNameLength bytes, never empty
    std::wstring text; // at most MaxValueLength units; may be empty
};

// The entries of one language file in file order, and an index of them by name (names compared
// byte by byte as unsigned values; exact, case-sensitive). A name may occur more than once.
class LanguageStore {
  public:
    // Appends an entry; Find does not see it until BuildIndex has run.
    void Add(std::string name, std::wstring text);
    void BuildIndex();
    // Drops every entry and the recorded direction.
    void Clear() noexcept;
    // The direction set by the file's last DIRECTION directive: true for right to left.
    void SetDirection(bool rightToLeft) noexcept { direction_ = rightToLeft; }

    bool Empty() const noexcept { return entries_.empty(); }
    const std::vector<LanguageEntry>& Entries() const noexcept { return entries_; }
    std::optional<bool> Direction() const noexcept { return direction_; }
    // An entry with exactly this name, or null (also while the index is not built).
    const LanguageEntry* Find(std::string_view name) const noexcept;

  private:
    std::vector<LanguageEntry> entries_;
    std::vector<std::uint32_t> index_; // positions in entries_, ordered by name
    std::optional<bool> direction_;
};

// Reads a language file into store, replacing what it held. A path without a backslash names a
// file beside the executable. True when the messages section was found and read; false (store
// empty) when the file cannot be opened, has no marker in its first MarkerSearchRange bytes, or
// memory runs out.
bool ParseLanguageFileInto(const std::wstring& path, LanguageStore& store) noexcept;

// Reads the language file into the process-wide store and applies its direction directive
// (SetRightToLeft). Called once per run, before any window exists.
void ParseLanguageFile(const std::wstring& path) noexcept;

// Empties the process-wide store (for tests).
void ClearLanguageStore() noexcept;

// Lookups on a given store. Buffers get at most size - 1 units of text and a terminator; a size
// of 0 writes nothing. On false the buffer is left untouched. A null name counts as not found.
bool FindTextByName(const LanguageStore& store, const char* name, wchar_t* buffer,
                    std::size_t size) noexcept;
// The full table name (cut to LanguageNameSize - 1 bytes) for this prefix ("s", "$SETUPDLG") and
// id; false when the store is empty or LanguageNameTable has no such name (out untouched).
bool FindNameById(const LanguageStore& store, const char* prefix, int id,
                  char (&out)[LanguageNameSize]) noexcept;
// The text of the string id: its "s" name in LanguageNameTable, looked up in the store.
bool FindLanguageString(const LanguageStore& store, int id, wchar_t* buffer,
                        std::size_t size) noexcept;
// The text of the entry "$" dialog ":" key (the name cut to LanguageNameSize - 1 units).
bool FindDialogText(const LanguageStore& store, const wchar_t* dialog, const wchar_t* key,
                    wchar_t* buffer, std::size_t size) noexcept;

// The same lookups on the process-wide store.
bool HasLanguageEntries() noexcept;
bool FindTextByName(const char* name, wchar_t* buffer, std::size_t size) noexcept;
bool FindNameById(const char* prefix, int id, char (&out)[LanguageNameSize]) noexcept;
bool FindLanguageString(int id, wchar_t* buffer, std::size_t size) noexcept;
bool FindDialogText(const wchar_t* dialog, const wchar_t* key, wchar_t* buffer,
                    std::size_t size) noexcept;

} // namespace tolvik
