// The archiver's shortcuts: one on the desktop, one in the start menu, and the program group
// "Tolvik" in the current user's and in the all-users Programs menu.
//
// COM must be initialised on the calling thread before any of these is called.
#pragma once

#include "places/installation.h"
#include "model/setup_options.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tolvik {

// The file name of the desktop and start menu shortcuts.
inline constexpr std::wstring_view ShortcutFileName = L"Tolvik.lnk";
// The name of the program group folder.
inline constexpr std::wstring_view ProgramGroupName = L"Tolvik";
inline constexpr std::wstring_view LinkExtension = L".lnk";
// The archiver's executable in the installation folder.
inline constexpr std::wstring_view ArchiverExeName = L"Tolvik.exe";
// What GetShellFolder hands out for a folder Windows does not know.
inline constexpr std::wstring_view UnknownFolderText = L"unknown_folder";
// SHGetFolderPathW writes into a buffer of this many characters.
inline constexpr std::size_t ShellFolderBufferSize = MAX_PATH;

// The path of a known folder (a CSIDL_ value) in out. False, with out holding
// UnknownFolderText, unless SHGetFolderPathW answered S_OK.
[[nodiscard]] bool GetShellFolder(int csidl, std::wstring& out);

// Turns display text into the name of a link file: leading dots are dropped, each character
// Windows does not allow in a file name (control characters, < > : " / \ | ? *) becomes "_", and
// LinkExtension is appended. Empty when no text is left.
[[nodiscard]] std::wstring LinkFileNameFromText(std::wstring_view text);

// One shortcut of the program group.
struct ProgramGroupItem {
    std::wstring linkFile;   // file name of the link in the group folder; empty: not made
    std::wstring targetFile; // name of its target in the installation folder
    bool withIcon = false;   // gets the caller's icon; otherwise the icon location is cleared
};

inline constexpr std::size_t ProgramGroupItemCount = 4;
using ProgramGroupItems = std::array<ProgramGroupItem, ProgramGroupItemCount>;

// The group's items, in the order they are made, for the given display texts: the archiver,
// its help (helpText), the console manual (manualText) and the news (newsText, whose target
// file is newsFile). The news item gets no target (and so is not made) unless newsFile is a
// plain document name (IsPlainDocumentName), as the completion dialog requires of it too.
[[nodiscard]] ProgramGroupItems MakeProgramGroupItems(std::wstring_view helpText,
                                                      std::wstring_view manualText,
                                                      std::wstring_view newsText,
                                                      std::wstring_view newsFile);

// The group's items with the program's texts (IDS_TOLVIKHELP, IDS_ZOVHELP, IDS_WHATSNEW,
// IDS_WHATSNEWNAME).
[[nodiscard]] ProgramGroupItems DefaultProgramGroupItems();

// Creates or removes every shortcut of the installation as options.Desktop, StartMenu and
// Programs say; iconFile may be empty. Nothing happens when the settings switch the shell
// integration off. A shortcut that cannot be made or removed is skipped; nothing is reported.
//
// Every link file and the program groups are written and deleted only through places.h: the
// user's own (the desktop link when the user has one, the user's program group) only in a known
// folder that is the user's (UserKnownFolderPlace: inside the profile, or redirected to a folder
// the user owns, never in a machine folder nor at the installation), the all-users ones in the
// all-users places (AllUsersPlace). A link or junction on the way or in the place of a link file
// or group is neither written through nor deleted (a user's desktop link that is one does not
// count as the user's link), and a link file with another name elsewhere (a hard link) is not
// written. The link's bytes are made by the shell link object in memory and written through the
// checked handle. The all-users start menu link and program group start in "%USERPROFILE%",
// which each user's shell resolves for that user; the all-users desktop link has no working
// folder. The links of all users show iconFile only when it lies in the installation folder; no
// link gets an icon from a network path.
void UpdateShortcuts(const Installation& installation, const SetupOptions& options,
                     const std::wstring& iconFile);

// The same with the given program group items.
void UpdateShortcuts(const Installation& installation, const SetupOptions& options,
                     const std::wstring& iconFile, std::span<const ProgramGroupItem> groupItems);

} // namespace tolvik
