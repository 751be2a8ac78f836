// The installed file list "Uninstall.lst" and the deletion passes over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

// Entries of the list: ANSI text, one entry per line, trailing spaces, tabs, CRs and LFs removed,
// empty lines skipped. Leading blanks stay.
std::vector<std::wstring> ParseUninstallList(std::string_view bytes);

// True when the entry names something below the installation folder by its text alone: not
// absolute (no drive, no leading separator, so no UNC or \\?\ path), no ":" (alternate
// streams), and no component that is "..", or that Windows would turn into ".." by dropping
// trailing dots and spaces.
bool IsSafeListEntry(std::wstring_view entry);

struct DeletionOutcome {
    bool filesLeftForRestart = false; // some file was renamed or scheduled for the next restart
    int passes = 0;
    int deleted = 0; // files deleted plus folders removed, over all passes
    int skipped = 0; // entries refused because they could reach outside the folder
};

// Deletes every listed file and folder below folder (which ends in a backslash), pass after pass
// until a pass deletes nothing. Files in use are renamed to "<name>.<n>.tmp" and scheduled for
// deletion at the next restart, except the program itself and the list. Entries that could reach
// outside the folder, also through a junction or link inside it, are skipped.
DeletionOutcome RunDeletionPasses(const std::wstring& folder,
                                  const std::vector<std::wstring>& entries,
                                  std::wstring_view programName);

} // namespace tolvik
