// The installed file list "Uninstall.lst" and the deletion passes over it.
//
// Every entry is acted on in one exact form: the installation folder's "\\?\" form joined with the
// entry's components. Windows drops a trailing dot or space from a component of a plain path, so
// "readme." would otherwise delete an unlisted "readme", and "sub.\f" would be checked as "sub."
// but deleted through "sub". The check that an entry stays inside the folder and every call that
// deletes, removes, renames or schedules it use that one string.
#pragma once

#include "model/uninstall_list.h"
#include "places/installation.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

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
