#include "removal/uninstall_list.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "files/text.h"
#include "places/places.h"
#include "removal/kill_point.h"

#include <windows.h>

#include <cstdint>
#include <unordered_map>

namespace tolvik {

namespace {

struct ListEntry {
    // The installation's entry, acted on in its exact form: the relative part of its place (all
    // entries share the root).
    std::wstring relative;
    bool gone = false; // deleted, removed or renamed away: later passes find nothing
    // The nearest entry of the list that is a folder holding this one (its index), if any.
    std::size_t listedFolder = kNoFolder;
    int waitingInside = 0; // entries of the list inside this one, not gone yet

    static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
};

// The key a name is found by as the file system tells names apart, without regard to case: its
// units in upper case, by the invariant rules (no language's).
std::wstring NoCaseKey(const std::wstring& name) {
    std::wstring key = name;
    // Plain ASCII, as most names are, needs no call: only a to z have other upper cases there.
    bool ascii = true;
    for (wchar_t& c : key) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
    if (!ascii && !key.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                      static_cast<int>(name.size()), key.data(), static_cast<int>(key.size()),
                      nullptr, nullptr, 0) != static_cast<int>(key.size()))
        key = name;
    return key;
}

// Links every entry to the nearest listed folder that holds it, and counts for each folder the
// listed entries inside it. The entries' relative forms are names joined by "\\" alone.
// (A name the key tells apart wrongly only makes a folder be tried before its contents have gone,
// which fails while it holds anything.)
void LinkListedFolders(std::vector<ListEntry>& list) {
    std::vector<std::wstring> keys;
    keys.reserve(list.size());
    for (const ListEntry& entry : list)
        keys.push_back(NoCaseKey(entry.relative));
    // Views into keys, which stay where they are from here on.
    std::unordered_map<std::wstring_view, std::size_t> byName;
    byName.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        byName.emplace(keys[i], i);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::wstring_view folder = keys[i];
        for (;;) {
            const std::size_t separator = folder.rfind(L'\\');
            if (separator == std::wstring_view::npos)
                break;
            folder = folder.substr(0, separator);
            const auto found = byName.find(folder);
            if (found != byName.end()) {
                list[i].listedFolder = found->second;
                ++list[found->second].waitingInside;
                break;
            }
        }
    }
}

// The entry is gone: the folder that holds it waits for one entry less.
void MarkGone(std::vector<ListEntry>& list, ListEntry& entry) {
    entry.gone = true;
    if (entry.listedFolder != ListEntry::kNoFolder)
        --list[entry.listedFolder].waitingInside;
}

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
// the exact forms the deletions use. Verdicts are kept per folder, for the whole way down to it.
class ReparseGuard {
  public:
    explicit ReparseGuard(const std::wstring& folder) : folder_(folder) {}

    // entry: an exact relative form (ExactListEntry), components separated by "\" only.
    bool StaysInside(const std::wstring& entry) {
        const std::size_t last = entry.rfind(L'\\');
        if (last == std::wstring::npos)
            return true;
        // Lists name a folder's entries one after another: its verdict is asked again at once.
        const std::wstring_view folder = std::wstring_view(entry).substr(0, last);
        if (!haveLast_ || folder != lastFolder_) {
            lastVerdict_ = WayIsPlain(folder);
            lastFolder_ = folder;
            haveLast_ = true;
        }
        return lastVerdict_;
    }

  private:
    // Every folder from the installation folder's first down to relative is a plain folder.
    bool WayIsPlain(std::wstring_view relative) {
        std::wstring key(relative);
        if (const auto found = verdicts_.find(key); found != verdicts_.end())
            return found->second;
        const std::size_t last = relative.rfind(L'\\');
        bool plain = last == std::wstring_view::npos || WayIsPlain(relative.substr(0, last));
        if (plain) {
            // A folder whose attributes cannot be read is not trusted either (nothing below a
            // missing folder exists to be deleted anyway).
            const DWORD attributes = GetFileAttributesW((folder_ + key).c_str());
            plain = IsDirAttr(attributes) && !IsReparseAttr(attributes);
        }
        verdicts_.emplace(std::move(key), plain);
        return plain;
    }

    const std::wstring& folder_; // the installation's exact folder, with its end separator
    std::unordered_map<std::wstring, bool> verdicts_;
    bool haveLast_ = false;
    std::wstring lastFolder_; // the folder asked for last, and its verdict
    bool lastVerdict_ = false;
};

} // namespace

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
    // One place, its root set once and its relative part filled in for each entry in turn (its
    // room kept from one entry to the next).
    Place place;
    for (const std::wstring& entry : entries) {
        if (!ExactListEntry(entry, exact) || !guard.StaysInside(exact) ||
            !InstallationPlace(installation, exact, place)) {
            ++outcome.skipped;
            continue;
        }
        list.push_back({place.relative});
    }
    // A listed folder is tried only once nothing listed inside it is left: until then it cannot
    // be empty, and trying would only let go of the folders held below it.
    LinkListedFolders(list);

    // The folders on the way are opened and checked once, and held until the passes end.
    HeldFolders held;
    for (;;) {
        ++outcome.passes;
        int count = 0;
        for (ListEntry& e : list) {
            if (e.gone || e.waitingInside > 0)
                continue;
            place.relative.assign(e.relative);
            switch (RemovePlaceEntry(place, held)) {
            case Removal::Removed:
                ++count;
                MarkGone(list, e);
                KillPoint(KillDuringPasses, outcome.deleted + count);
                break;
            case Removal::Missing:
                MarkGone(list, e); // nothing there: every later pass would find nothing too
                break;
            case Removal::Refused:
                // A link or junction in its place or on the way: not followed, not deleted.
                MarkGone(list, e);
                ++outcome.skipped;
                break;
            case Removal::NotEmpty:
                break; // a folder whose contents may go in this pass: tried again in the next
            case Removal::InUse: {
                const std::wstring name = GetFileName(place.relative);
                if (CompareNoCase(name, installation.programName) == 0 ||
                    CompareNoCase(name, L"Uninstall.lst") == 0)
                    break;
                outcome.filesLeftForRestart = true;
                bool renamed = false;
                ScheduleForRestart(place, renamed);
                if (renamed)
                    MarkGone(list, e);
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
