// Every change the program makes to the file system: creating folders and files, writing,
// renaming, scheduling for the next restart, setting attributes and deleting. Nothing else in the
// program calls Windows to change a file or a folder.
//
// The program runs elevated, so a link planted anywhere on the way could otherwise send an
// elevated write or deletion to any file of the machine. Every operation here therefore
//   - starts from a folder the program trusts (a kind of place, below) and walks down entry names
//     from there, never "." or "..", always in the exact "\\?\" form (a name ending in a dot or a
//     space is that name, and long paths work);
//   - opens each folder on the way without following a link and holds it open, shared for
//     reading and writing but not for deletion, so it can be neither renamed nor replaced while the
//     operation runs;
//   - opens its target the same way (FILE_FLAG_OPEN_REPARSE_POINT) and refuses a link or junction
//     (a reparse point) on the way or in the target's place, and any folder or file whose final
//     path (GetFinalPathNameByHandleW) is not the path it was opened by, which also catches a link
//     swapped in after any check. Only reparse points that keep the entry's name (cloud files,
//     deduplicated files: ReparseTagKeepsName) are taken as the plain files and folders they are,
//     and only when the final path agrees as for any other entry;
//   - acts only through the handle it checked: attributes, the delete disposition (read-only
//     cleared first), renaming and writing;
//   - writes only into a file with one link (nNumberOfLinks == 1): another name of the same file
//     may lie anywhere on the volume, and would change with it.
// The deletion passes of an uninstall (RemovePlaceEntry with HeldFolders) take a quicker way for
// most entries, as safe: the folder that holds the entry was opened and checked as above and is
// held, and the entry is opened below that very handle by its exact name, with no reparse point
// followed (OBJ_DONT_REPARSE), so the one entry of that folder of that name is what goes. A name
// that could be another entry's short name ("~"), and every entry the quick way cannot take (a
// link, read-only, in use, missing), goes the checked way above.
// A refusal changes nothing and is not reported: the caller skips the item.
//
// The kinds of place, each a trusted folder and the names below it:
//   - the user's places: strictly inside the user's profile (UserPlace), or below a known folder of
//     the user's that the user owns (UserKnownFolderPlace: a folder redirected to another drive
//     or a share);
//   - the all-users places: below an all-users known folder, which only administrators can move
//     (AllUsersPlace);
//   - the entries of the installation: below the installation folder (InstallationPlace);
//   - a folder the caller trusts as it stands and names itself: the Windows folder's "Temp" for
//     the program's private folders (private_folder.h), the folder the settings file was read
//     from, and the temporary folder of a run that is not elevated.
#pragma once

#include "places/installation.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolvik {

// A file or folder as a trusted folder and the entry names below it.
struct Place {
    std::wstring root; // a full path the program trusts as a starting point
    // Names separated by "\", each one entry of its folder (EntryName). Empty: the root itself.
    std::wstring relative;
    // The root counts only while the process's token user owns it (OwnedByTokenUser): every
    // operation reads the owner again through the handle it holds the root by. Such a place always
    // has a relative path: the root itself is never acted on.
    bool rootOwnedByUser = false;
};

// One name of a file or folder that can only be that entry of the folder it is looked for in:
// not empty, not made only of dots and spaces ("." and ".." among them), and no separator, drive
// or stream, wildcard or control character. A name ending in a dot or a space is kept as it is:
// every path here is used in its exact form.
[[nodiscard]] bool IsEntryName(std::wstring_view name) noexcept;

// A reparse point of this tag leaves the entry what its name says: the data of a cloud file
// (IO_REPARSE_TAG_CLOUD and its 15 variants) or of a deduplicated file (IO_REPARSE_TAG_DEDUP) is
// kept elsewhere, but the name leads nowhere else. Every other tag (junctions, symbolic links, and
// any tag not known here) may lead elsewhere and is refused.
[[nodiscard]] bool ReparseTagKeepsName(DWORD tag) noexcept;

// ---- The kinds of place ----------------------------------------------------------------------

// The folder of the user's profile, as the system records it for the process's token
// (GetUserProfileDirectoryW, from the machine's profile list, not from the user's shell folder
// settings), without a trailing backslash. Empty when it cannot be told.
std::wstring UserProfileFolder();

// The rule for the user's places inside the profile: the place of path (a full path) when it lies
// strictly inside the user's profile (UserProfileFolder) and every name below the profile is an
// entry name. False, out untouched, otherwise. The user's known folders, which may lie outside the
// profile, take UserKnownFolderPlace.
[[nodiscard]] bool UserPlace(const std::wstring& path, Place& out);

// The rule for the user's known folders (the desktop, the start menu, Programs): the place
// relative (entry names, not empty) below folder, a known folder of the user's as the shell names
// it (a full path), when the folder
//   - lies inside the user's profile (the place is then UserPlace's, rooted at the profile), or is
//     owned by the process's token user, as the folder itself says through its handle (a folder
//     redirected to another drive or to a share; the place is rooted at the folder, whose owner
//     every operation reads again: Place::rootOwnedByUser);
//   - and lies neither in the Windows folder, Program Files (either view) nor ProgramData;
//   - and neither is the installation's folder nor holds it.
// A link or junction on the way to the folder, or in its place, makes the folder no place of the
// user's: the folder must be at its final path. False, out untouched, otherwise.
[[nodiscard]] bool UserKnownFolderPlace(const std::wstring& folder,
                                        const Installation& installation,
                                        std::wstring_view relative, Place& out);

// An all-users place: relative below the all-users known folder csidl
// (CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU or CSIDL_COMMON_PROGRAMS), as the system
// names it. False, out untouched, for another csidl, a folder the system cannot name, or a relative
// path of other than entry names.
[[nodiscard]] bool AllUsersPlace(int csidl, std::wstring_view relative, Place& out);

// An entry of the installation: relative (entry names, "\" between them) below the installation
// folder (Installation::exactFolder); an empty relative is the installation folder itself. False,
// out untouched, when the installation has no folder or relative holds anything but entry names.
[[nodiscard]] bool InstallationPlace(const Installation& installation, std::wstring_view relative,
                                     Place& out);

// The place name below place (relative joined with "\").
[[nodiscard]] Place PlaceBelow(const Place& place, std::wstring_view name);

// The place's target in the exact "\\?\" form it is acted on through; empty when the place has no
// exact form (a root that is not a full path, a relative path of other than entry names).
[[nodiscard]] std::wstring ExactPlacePath(const Place& place);

// ---- Looking --------------------------------------------------------------------------------

// The place is a plain file with one name (not a folder, not a link, no hard link elsewhere).
// False also when the way to it is refused.
[[nodiscard]] bool PlaceIsFile(const Place& place) noexcept;

// Reads the whole file that path (a full path) names, opened without following a link: only a
// plain file with one link, no larger than limit bytes, whose final path is path itself. Every
// folder on the way must then be what its name says as well. False, bytes empty, otherwise.
[[nodiscard]] bool ReadPlainFile(const std::wstring& path, std::size_t limit,
                                 std::string& bytes) noexcept;

// ---- Creating and writing -------------------------------------------------------------------

// Creates the folder at place (one level) unless a plain folder is there already. True when a
// plain folder is there afterwards; false, with nothing made, when the folder is the
// installation's folder or holds it (a folder to fill is never that one).
bool CreatePlaceFolder(const Place& place, const Installation& installation) noexcept;

// Creates the folder at place (one level) as a new folder, with descriptor as its security
// descriptor (null: the inherited one). Returns the Windows error: 0 when it was created,
// ERROR_ALREADY_EXISTS when anything at all has that name already (it is left untouched), another
// error when the way is refused or the folder cannot be made.
[[nodiscard]] DWORD CreateNewPlaceFolder(const Place& place,
                                         PSECURITY_DESCRIPTOR descriptor) noexcept;

// Opens the file at place for reading and writing (creating it when it is missing), hands its
// contents (empty for a new file) to update, and writes back what update left in them, all
// through the one checked handle. A file with more than one link is not touched. When update
// returns false the file stays as it was (a file made for the call is deleted again). True when
// the new contents were written.
bool RewritePlaceFile(const Place& place,
                      const std::function<bool(std::string& contents)>& update) noexcept;

// RewritePlaceFile with contents that replace whatever the file held.
bool WritePlaceFile(const Place& place, std::string_view contents) noexcept;

// Creates the file at place as a new file (nothing may have its name yet) with descriptor as its
// security descriptor (null: the inherited one) and writes contents into it. A file that could
// not be written whole is deleted again. True when it was written and flushed.
bool WriteNewPlaceFile(const Place& place, std::string_view contents,
                       PSECURITY_DESCRIPTOR descriptor = nullptr) noexcept;

// Gives the file at place the contents in one step: they are written to a new file beside it,
// which takes over the old file's hidden and system attributes and its security descriptor
// (owner where it may be set, group and access list), and then replaces it by a rename through
// its handle. A failure at any point leaves the old file as it was and nothing beside it; only
// when the old file has gone meanwhile does the new one stay beside where it was. An old file
// that is read-only, a folder, a link or has more than one link is not replaced. True when the
// new contents are in place.
bool ReplacePlaceFile(const Place& place, std::string_view contents) noexcept;

// ---- Renaming and deleting ------------------------------------------------------------------

// Gives the plain file at place the name newName in the same folder; nothing that has that name
// already is replaced. True when it was renamed.
bool RenamePlaceFile(const Place& place, std::wstring_view newName) noexcept;

// Schedules the file or folder at place (the installation folder itself included) for deletion at
// the next restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT), after the same checks as every
// other operation. True when Windows recorded it.
bool ScheduleDeletionAtRestart(const Place& place) noexcept;

// Deletes the plain file at place (its read-only attribute cleared first). True when it was
// marked for deletion; false when it is missing, a folder, a link, or the way is refused.
bool DeletePlaceFile(const Place& place) noexcept;

// What RemovePlaceEntry did.
enum class Removal {
    Removed,  // the file was deleted, or the empty folder removed
    Missing,  // nothing has that name (or the folder that would hold it is missing)
    NotEmpty, // a folder that still holds something
    InUse,    // a file that cannot be deleted now: open elsewhere without delete sharing, or a
              // running program
    Refused,  // a link or junction on the way or in its place, or the way cannot be checked
};

// Folders opened and checked once and then held for many removals below them, as the deletion
// passes of an uninstall make: each is held open without delete sharing, so it can be neither
// renamed nor replaced while it is held, and what was checked when it was opened stays true. A
// held folder is let go before it is itself removed. Move-only; closes everything it holds.
class HeldFolders {
  public:
    HeldFolders() noexcept;
    ~HeldFolders();
    HeldFolders(HeldFolders&&) noexcept;
    HeldFolders& operator=(HeldFolders&&) noexcept;
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    struct State;

  private:
    friend Removal RemovePlaceEntry(const Place& place, HeldFolders& held) noexcept;
    State* state_;
};

// Deletes the plain file, or removes the empty plain folder, at place, read-only, hidden and
// system cleared first.
Removal RemovePlaceEntry(const Place& place) noexcept;

// The same, with the folders on the way taken from held, and left there for the next call.
Removal RemovePlaceEntry(const Place& place, HeldFolders& held) noexcept;

// Removes the empty plain folder at place when accept, given the folder's handle (opened for
// reading its security descriptor), agrees. True when it was removed.
bool DeleteEmptyPlaceFolderIf(const Place& place,
                              const std::function<bool(HANDLE folder)>& accept) noexcept;

// Deletes the folder at place with everything in it. Nothing at all is deleted when anything in
// the tree is a link or junction (it may lead outside the tree), when part of it cannot be
// listed, or when the folder is the installation's folder or holds it. True when the folder was
// deleted.
bool DeletePlaceTree(const Place& place, const Installation& installation) noexcept;

// Deletes the plain files directly in the folder at place; sub-folders and links stay. Nothing
// happens when the folder is the installation's folder or holds it.
void DeleteFilesInPlace(const Place& place, const Installation& installation) noexcept;

} // namespace tolvik
