// Writing and deleting in places an ordinary process of the user can change: the user's known
// folders (desktop, start menu, Programs), the temporary folder, and the folders of the all-users
// shell, reached from a folder the program trusts.
//
// The program runs elevated, so a link the user plants anywhere on the way could otherwise send
// an elevated write or deletion to any file of the machine. Every operation here therefore
//   - starts from a trusted folder (the user's profile as the system records it for the process's
//     token, or an all-users known folder that only administrators can move) and walks down plain
//     names from there, never "." or "..";
//   - opens each folder on the way without following a link and holds it open, shared for
//     reading and writing but not for deletion, so it can be neither renamed nor replaced while the
//     operation runs;
//   - refuses a folder or file that is a link or junction (a reparse point), and one whose final
//     path (GetFinalPathNameByHandleW) is not the path it was opened by, which also catches a link
//     swapped in after any check;
//   - never touches the folder the program runs from, or one that holds it;
//   - writes and deletes only through the handle it checked (a deletion sets the delete
//     disposition on the handle, file by file and folder by folder).
// A refusal changes nothing and is not reported: the caller skips the item.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace tolvik {

// A file or folder as a trusted folder and the plain names below it.
struct Place {
    std::wstring root; // a full path the program trusts as a starting point
    // Names separated by "\", each one entry of its folder: never "." or "..", no drive, stream,
    // wildcard or control character, no trailing dot or space. Empty: the root itself.
    std::wstring relative;
};

// The folder of the user's profile, as the system records it for the process's token
// (GetUserProfileDirectoryW, from the machine's profile list, not from the user's shell folder
// settings), without a trailing backslash. Empty when it cannot be told.
std::wstring UserProfileFolder();

// The place of path inside the user's profile (UserProfileFolder): false, out untouched, unless
// path is a full path strictly below the profile folder whose every name below it is an entry
// name (see Place). A
// known folder the user has pointed somewhere else (Programs at "C:\Program Files") is no place
// of the user's.
[[nodiscard]] bool PlaceInProfile(const std::wstring& path, Place& out);

// The place name below place (relative joined with "\").
[[nodiscard]] Place PlaceBelow(const Place& place, std::wstring_view name);

// The place is a plain file (not a folder, not a link). False also when the way to it is refused.
[[nodiscard]] bool PlaceIsFile(const Place& place) noexcept;

// Deletes the plain file at place (its read-only attribute cleared first). True when it was
// marked for deletion; false when it is missing, a folder, a link, or the way is refused.
bool DeletePlaceFile(const Place& place) noexcept;

// Deletes the folder at place with everything in it. Nothing at all is deleted when anything in
// the tree is a link or junction (it may lead outside the tree), when part of it cannot be
// listed, or when the folder is the program's own folder or holds it. True when the folder was
// deleted.
bool DeletePlaceTree(const Place& place) noexcept;

// Deletes the plain files directly in the folder at place; sub-folders and links stay.
void DeleteFilesInPlace(const Place& place) noexcept;

// Creates the folder at place (one level) unless a plain folder is there already. True when a
// plain folder is there afterwards.
bool CreatePlaceFolder(const Place& place) noexcept;

// Opens the file at place for reading and writing (creating it when it is missing), hands its
// contents (empty for a new file) to update, and writes back what update left in them, all
// through the one checked handle. When update returns false the file stays as it was (a file
// made for the call is deleted again). True when the new contents were written.
bool RewritePlaceFile(const Place& place,
                      const std::function<bool(std::string& contents)>& update) noexcept;

// DeletePlaceTree of a folder inside the user's profile (PlaceInProfile); nothing happens for a
// folder outside it.
void DeleteTreeInProfile(const std::wstring& folder) noexcept;

} // namespace tolvik
