#include "removal/uninstall_list.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "files/text.h"

#include <windows.h>

#include <map>

namespace tolvik {

namespace {

bool IsTrailingBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A component that is, or that Windows turns into, a step up: only dots and spaces, with at
// least two dots (".." itself, "...", ".. ", ". .").
bool IsParentStep(std::wstring_view component) {
    int dots = 0;
    for (wchar_t c : component) {
        if (c == L'.')
            ++dots;
        else if (c != L' ')
            return false;
    }
    return dots >= 2;
}

struct ListEntry {
    std::wstring path;
    bool gone = false;        // deleted, removed or renamed away: later passes find nothing
    bool knownFolder = false; // a folder that was not empty yet
};

// Removes a folder; a folder that still has contents is not tried again in its long form,
// which would fail the same way.
bool RemoveFolderIfEmpty(const std::wstring& path) {
    return RemoveDirectoryW(path.c_str()) ||
           (GetLastError() != ERROR_DIR_NOT_EMPTY && RemoveFolder(path));
}

// Renames a file in use out of the way and schedules it for deletion at the next restart.
void ScheduleForRestart(const std::wstring& path, bool& renamed) {
    constexpr int MaxTries = 1000;
    std::wstring candidate;
    for (int i = 0; i < MaxTries; ++i) {
        candidate = path + L"." + std::to_wstring(i) + L".tmp";
        if (!FileExists(candidate))
            break;
    }
    renamed = MoveFileW(path.c_str(), candidate.c_str()) != FALSE;
    if (!renamed) {
        std::wstring longPath, longCandidate;
        if (MakeLongPath(path, longPath) && MakeLongPath(candidate, longCandidate))
            renamed = MoveFileW(longPath.c_str(), longCandidate.c_str()) != FALSE;
    }
    if (!renamed)
        candidate = path;
    if (!MoveFileExW(candidate.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        std::wstring longCandidate;
        if (MakeLongPath(candidate, longCandidate))
            MoveFileExW(longCandidate.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

// True when no folder between `folder` and the entry's own name is a junction or link, so the
// entry cannot lead out of the installation folder. Verdicts are kept per folder.
class ReparseGuard {
public:
    explicit ReparseGuard(const std::wstring& folder) : folder_(folder) {}

    bool StaysInside(const std::wstring& entry) {
        // Walk the folder components of the entry (everything before its last separator).
        std::size_t end = entry.find_last_of(L"\\/");
        if (end == std::wstring::npos)
            return true;
        for (std::size_t pos = 0; pos <= end;) {
            std::size_t next = entry.find_first_of(L"\\/", pos);
            if (next == std::wstring::npos || next > end)
                break;
            if (next > pos && !FolderIsPlain(folder_ + entry.substr(0, next)))
                return false;
            pos = next + 1;
        }
        return true;
    }

private:
    bool FolderIsPlain(const std::wstring& path) {
        auto found = verdicts_.find(path);
        if (found != verdicts_.end())
            return found->second;
        // A folder whose attributes cannot be read is not trusted either (nothing below a
        // missing folder exists to be deleted anyway).
        DWORD attributes = GetFileAttr(path);
        bool plain = attributes != INVALID_FILE_ATTRIBUTES && IsDirAttr(attributes) &&
                     !IsReparseAttr(attributes);
        verdicts_.emplace(path, plain);
        return plain;
    }

    const std::wstring& folder_;
    std::map<std::wstring, bool> verdicts_;
};

} // namespace

std::vector<std::wstring> ParseUninstallList(std::string_view bytes) {
    std::vector<std::wstring> entries;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        std::wstring entry;
        AnsiToWideString(line, entry);
        while (!entry.empty() && IsTrailingBlank(entry.back()))
            entry.pop_back();
        if (!entry.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool IsSafeListEntry(std::wstring_view entry) {
    if (entry.empty() || IsDrivePrefix(entry) || IsPathSeparator(entry.front()))
        return false;
    if (entry.find(L':') != std::wstring_view::npos)
        return false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = entry.find_first_of(L"\\/", pos);
        if (IsParentStep(entry.substr(pos, next == std::wstring_view::npos ? next : next - pos)))
            return false;
        if (next == std::wstring_view::npos)
            return true;
        pos = next + 1;
    }
}

DeletionOutcome RunDeletionPasses(const std::wstring& folder,
                                  const std::vector<std::wstring>& entries,
                                  std::wstring_view programName) {
    DeletionOutcome outcome;
    ReparseGuard guard(folder);
    std::vector<ListEntry> list;
    list.reserve(entries.size());
    for (const std::wstring& entry : entries) {
        if (!IsSafeListEntry(entry) || !guard.StaysInside(entry)) {
            ++outcome.skipped;
            continue;
        }
        list.push_back({folder + entry});
    }

    for (;;) {
        ++outcome.passes;
        int count = 0;
        for (ListEntry& e : list) {
            if (e.gone)
                continue;
            if (e.knownFolder) {
                // Its attributes were cleared in an earlier pass; only its contents can have
                // changed since.
                if (RemoveFolderIfEmpty(e.path)) {
                    ++count;
                    e.gone = true;
                }
                continue;
            }
            // Most entries are plain files: one call deletes them.
            if (DeleteFileW(e.path.c_str())) {
                ++count;
                e.gone = true;
                continue;
            }
            DWORD attributes = GetFileAttr(e.path);
            ClearFileAttr(e.path);
            bool exists = attributes != INVALID_FILE_ATTRIBUTES;
            if (exists && IsDirAttr(attributes)) {
                if (RemoveFolderIfEmpty(e.path)) {
                    ++count;
                    e.gone = true;
                } else {
                    e.knownFolder = true;
                }
                continue;
            }
            if (RemoveFile(e.path)) {
                ++count;
                e.gone = true;
                continue;
            }
            if (!exists) {
                e.gone = true; // nothing there: every later pass would find nothing too
                continue;
            }
            std::wstring name = GetFileName(e.path);
            if (CompareNoCase(name, programName) == 0 || CompareNoCase(name, L"Uninstall.lst") == 0)
                continue;
            outcome.filesLeftForRestart = true;
            bool renamed = false;
            ScheduleForRestart(e.path, renamed);
            e.gone = renamed;
        }
        outcome.deleted += count;
        if (count == 0)
            break;
    }
    return outcome;
}

} // namespace tolvik
