#include "removal/uninstall_list.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "files/text.h"
#include "places/places.h"
#include "removal/kill_point.h"

#include <windows.h>

#include <cstdint>
#include <map>

namespace tolvik {

namespace {

bool IsTrailingBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// A component made only of dots and spaces: "." (dropped), or what is or what Windows turns into
// a step up or an empty name ("..", "...", ".. ", " ").
bool IsDotsAndSpaces(std::wstring_view component) {
    return component.find_first_not_of(L". ") == std::wstring_view::npos;
}

// Characters no file name holds: wildcards, the other reserved characters and control characters
// (":" is refused separately, for alternate streams).
bool IsForbiddenInName(wchar_t c) {
    return c < L' ' || std::wstring_view(L"*?<>\"|").find(c) != std::wstring_view::npos;
}

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

struct ListEntry {
    Place place;       // the installation's entry, acted on in its exact form
    bool gone = false; // deleted, removed or renamed away: later passes find nothing
};

// The place of the entry named name in the same folder as place.
Place Beside(const Place& place, std::wstring_view name) {
    std::wstring folder = place.relative;
    RemoveNameFromPath(folder);
    return PlaceBelow({place.root, folder}, name);
}

// Renames a file in use out of the way ("<name>.<n>.tmp") and schedules it for deletion at the
// next restart; one that cannot be renamed either is scheduled under its own name.
void ScheduleForRestart(const Place& place, bool& renamed) {
    constexpr int MaxTries = 1000;
    const std::wstring exact = ExactPlacePath(place);
    const std::wstring name = GetFileName(place.relative);
    std::wstring candidate;
    for (int i = 0; i < MaxTries; ++i) {
        candidate = name + L"." + std::to_wstring(i) + L".tmp";
        if (GetFileAttributesW((exact + candidate.substr(name.size())).c_str()) ==
            INVALID_FILE_ATTRIBUTES)
            break;
    }
    const Place away = Beside(place, candidate);
    renamed = RenamePlaceFile(place, candidate);
    (void)ScheduleDeletionAtRestart(renamed ? away : place);
}

// True when every folder between the installation folder and the entry's own name is a plain
// folder: no junction or link, so the entry cannot lead out of the installation folder. Paths are
// the exact forms the deletions use. Verdicts are kept per folder.
class ReparseGuard {
  public:
    explicit ReparseGuard(const std::wstring& folder) : folder_(folder) {}

    // entry: an exact relative form (ExactListEntry), components separated by "\" only.
    bool StaysInside(const std::wstring& entry) {
        for (std::size_t next = entry.find(L'\\'); next != std::wstring::npos;
             next = entry.find(L'\\', next + 1))
            if (!FolderIsPlain(folder_ + entry.substr(0, next)))
                return false;
        return true;
    }

  private:
    bool FolderIsPlain(const std::wstring& path) {
        auto found = verdicts_.find(path);
        if (found != verdicts_.end())
            return found->second;
        // A folder whose attributes cannot be read is not trusted either (nothing below a
        // missing folder exists to be deleted anyway).
        DWORD attributes = GetFileAttributesW(path.c_str());
        bool plain = IsDirAttr(attributes) && !IsReparseAttr(attributes);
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

bool ReadWholeList(File& list, std::vector<std::wstring>& entries) {
    entries.clear();
    list.DisableErrorReports(); // a failed read then says so instead of looking like the end
    std::string bytes;
    std::vector<char> block(65536);
    for (;;) {
        std::int64_t n = list.Read(block.data(), block.size());
        if (n == 0)
            break;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxListBytes)
            return false;
        bytes.append(block.data(), static_cast<std::size_t>(n));
    }
    entries = ParseUninstallList(bytes);
    return true;
}

bool ExactListEntry(std::wstring_view entry, std::wstring& out) {
    out.clear();
    // The entry is joined to the folder and a backslash, so one leading separator names a place
    // inside the folder ("\Formats\zov.fmt"). Two begin a network or "\\?\" path.
    if (!entry.empty() && IsPathSeparator(entry.front())) {
        entry.remove_prefix(1);
        if (!entry.empty() && IsPathSeparator(entry.front()))
            return false;
    }
    if (entry.empty() || IsDrivePrefix(entry) || entry.find(L':') != std::wstring_view::npos)
        return false;
    std::wstring exact;
    while (!entry.empty()) {
        std::size_t end = 0;
        while (end < entry.size() && !IsPathSeparator(entry[end]))
            ++end;
        std::wstring_view component = entry.substr(0, end);
        entry.remove_prefix(end < entry.size() ? end + 1 : end);
        if (component.empty() || component == L".")
            continue;
        if (IsDotsAndSpaces(component))
            return false;
        for (wchar_t c : component)
            if (IsForbiddenInName(c))
                return false;
        if (!exact.empty())
            exact += L'\\';
        exact += component;
    }
    if (exact.empty())
        return false; // the folder itself
    out = std::move(exact);
    return true;
}

bool IsSafeListEntry(std::wstring_view entry) {
    std::wstring exact;
    return ExactListEntry(entry, exact);
}

bool ExactFolderForm(const std::wstring& folder, std::wstring& out) {
    out.clear();
    std::wstring exact;
    if (folder.starts_with(kLongPrefix))
        exact = folder;
    else if (!IsFullPath(folder) || !MakeLongPath(folder, exact))
        return false;
    AddEndSlash(exact);
    out = std::move(exact);
    return true;
}

DeletionOutcome RunDeletionPasses(const Installation& installation,
                                  const std::vector<std::wstring>& entries) {
    DeletionOutcome outcome;
    const std::wstring& exactFolder = installation.exactFolder;
    if (exactFolder.empty()) {
        outcome.skipped = static_cast<int>(entries.size());
        return outcome;
    }
    // Every entry is checked before anything is deleted, in the form every later call uses.
    ReparseGuard guard(exactFolder);
    std::vector<ListEntry> list;
    list.reserve(entries.size());
    std::wstring exact;
    for (const std::wstring& entry : entries) {
        Place place;
        if (!ExactListEntry(entry, exact) || !guard.StaysInside(exact) ||
            !InstallationPlace(installation, exact, place)) {
            ++outcome.skipped;
            continue;
        }
        list.push_back({std::move(place)});
    }

    for (;;) {
        ++outcome.passes;
        int count = 0;
        for (ListEntry& e : list) {
            if (e.gone)
                continue;
            switch (RemovePlaceEntry(e.place)) {
            case Removal::Removed:
                ++count;
                e.gone = true;
                KillPoint(KillDuringPasses, outcome.deleted + count);
                break;
            case Removal::Missing:
                e.gone = true; // nothing there: every later pass would find nothing too
                break;
            case Removal::Refused:
                // A link or junction in its place or on the way: not followed, not deleted.
                e.gone = true;
                ++outcome.skipped;
                break;
            case Removal::NotEmpty:
                break; // a folder whose contents may go in this pass: tried again in the next
            case Removal::InUse: {
                const std::wstring name = GetFileName(e.place.relative);
                if (CompareNoCase(name, installation.programName) == 0 ||
                    CompareNoCase(name, L"Uninstall.lst") == 0)
                    break;
                outcome.filesLeftForRestart = true;
                bool renamed = false;
                ScheduleForRestart(e.place, renamed);
                e.gone = renamed;
                break;
            }
            }
        }
        outcome.deleted += count;
        if (count == 0)
            break;
    }
    return outcome;
}

} // namespace tolvik
