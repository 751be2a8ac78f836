// The installed file list "Uninstall.lst": reading it whole and the one exact form of its entries,
// which the deletion passes act on and the uninstall entry's size counts.
#pragma once

#include "files/file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

// A list longer than this is not read: it cannot be an installation's.
inline constexpr std::size_t kMaxListBytes = 64u * 1024u * 1024u;

// Entries of the list: ANSI text, one entry per line, trailing spaces, tabs, CRs and LFs removed,
// empty lines skipped. Leading blanks stay.
std::vector<std::wstring> ParseUninstallList(std::string_view bytes);

// Reads an opened list from its current position to its end and parses it. False, with entries
// empty, when a read fails or the list is longer than kMaxListBytes: a list that is not read
// whole must not be acted on. Turns the file's error reports off.
[[nodiscard]] bool ReadWholeList(File& list, std::vector<std::wstring>& entries);

// The exact relative form of an entry: its components joined with "\" ("/" read as a separator,
// empty and "." components dropped). One leading separator is part of the join (the folder, a
// backslash and the entry), so "\Formats\zov.fmt" names "Formats\zov.fmt" inside the folder.
// False (out empty) when the entry could name something outside the folder by its text alone or
// is not a name Windows can hold: absolute (drive, UNC or "\\?\", that is two leading
// separators), holding ":" (alternate streams), a wildcard, one of < > " | or a control
// character, or a component of only dots and spaces other than "." (".." and what Windows would
// turn into it). A component ending in a dot or a space is kept as it is.
[[nodiscard]] bool ExactListEntry(std::wstring_view entry, std::wstring& out);

// ExactListEntry accepts the entry.
bool IsSafeListEntry(std::wstring_view entry);

// The "\\?\" form of a full folder path, ending in a backslash; a folder already in that form is
// kept. False (out empty) when there is none (an empty or relative path, a "\\.\" path).
[[nodiscard]] bool ExactFolderForm(const std::wstring& folder, std::wstring& out);

} // namespace tolvik
