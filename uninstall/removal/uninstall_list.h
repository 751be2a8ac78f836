// The installed file list "Uninstall.lst" and the deletion passes over it.
//
// Every entry is acted on in one exact form: the installation folder's "\\?\" form joined with the
// entry's components. Windows drops a trailing dot or space from a component of a plain path, so
// "readme." would otherwise delete an unlisted "readme", and "sub.\f" would be checked as "sub."
// but deleted through "sub". The check that an entry stays inside the folder and every call that
// deletes, removes, renames or schedules it use that one string.
#pragma once

#include "files/file.h"
#include "places/installation.h"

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

struct DeletionOutcome {
    bool filesLeftForRestart = false; // some file was renamed or scheduled for the next restart
    int passes = 0;
    int deleted = 0; // files deleted plus folders removed, over all passes
    int skipped = 0; // entries refused: no exact name inside the folder, or a link on the way
};

// Deletes every listed file and folder of the installation (its entries, places.h), pass after
// pass until a pass deletes nothing. Files in use are renamed to "<name>.<n>.tmp" and scheduled
// for deletion at the next restart, except the program itself (Installation::programName) and the
// list. Entries that ExactListEntry refuses, or that lead through a junction or link (or through
// a folder that does not exist) inside the folder, are skipped; all of them are checked before the
// first deletion, and each again when it is acted on: an entry that is itself a link or junction
// is skipped then. When the installation has no folder every entry is skipped.
DeletionOutcome RunDeletionPasses(const Installation& installation,
                                  const std::vector<std::wstring>& entries);

} // namespace tolvik
