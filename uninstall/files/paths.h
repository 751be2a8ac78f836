// Path text: taking paths apart and putting them together, plus the few calls that ask Windows for
// the current directory and the system's folders.
//
// Both "\" and "/" separate components when a path is read; only "\" is ever written. Nothing here
// touches the file system except GetCurrentDir, SetCurrentDir and MakeLongPath (which reads the
// current directory for a relative path).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvik {

// "\" or "/".
bool IsPathSeparator(wchar_t c) noexcept;

// At least two characters, an ASCII letter (either case) and then ":".
bool IsDrivePrefix(std::wstring_view path) noexcept;

// Begins with two backslashes (UNC or "\\?\"), or is a drive prefix followed by a separator.
bool IsFullPath(std::wstring_view path) noexcept;

// Index just after the last separator; without one, 2 after a drive prefix ("C:x"), else 0.
size_t GetNamePos(std::wstring_view path) noexcept;

// The text from GetNamePos on (empty for "dir\").
std::wstring GetFileName(std::wstring_view path);

// The text before GetNamePos, its trailing separator kept; empty when there is no folder part.
std::wstring GetFolderPart(std::wstring_view path);

// Drops the name and the separator before it, but keeps the separator of a root:
// C:\dir\name -> C:\dir, C:\name -> C:\, C:name -> C:, \name -> \, name -> "".
void RemoveNameFromPath(std::wstring& path);

// Replaces everything from GetNamePos on by name. name may point into path.
void ReplaceName(std::wstring& path, std::wstring_view name);

// The last character, 0 for an empty path.
wchar_t GetLastChar(std::wstring_view path) noexcept;

// Appends "\" unless the path is empty or already ends in "\".
void AddEndSlash(std::wstring& path);

// folder + "\" + name; no separator after a bare drive prefix ("C:" + "x" -> "C:x") or one the
// folder already ends in; an empty folder gives the name alone.
std::wstring MakePath(std::wstring_view folder, std::wstring_view name);

// True when "*" or "?" occurs, not counting the "?" of a leading "\\?\".
bool HasWildcards(std::wstring_view path) noexcept;

// True when path is folder itself or lies below it: the names compared ordinally, ignoring case,
// "\" and "/" alike, a trailing separator ignored. Empty names are never within anything.
[[nodiscard]] bool IsSameOrBelow(std::wstring_view path, std::wstring_view folder) noexcept;

// True for a plain file name that can only name a file in the folder it is looked for in: not
// empty, no folder part ("\" or "/"), no drive or stream (":"), no "..", no wildcards, no control
// characters or other characters that file names cannot hold, and no trailing dot or space
// (which Windows would drop). Names that come from translated texts are checked with it before
// they are joined to a folder.
[[nodiscard]] bool IsPlainName(std::wstring_view name) noexcept;

// True for a plain name (IsPlainName) of a document type that a text shipped beside the program
// may come in (".txt", ".rtf", ".htm", ".html", ".pdf", in any case), never a program or script;
// a name that is nothing but the type does not count.
[[nodiscard]] bool IsPlainDocumentName(std::wstring_view name) noexcept;

// The "\\?\" form of a path: "\\?\C:\x", "\\?\UNC\server\share\x", and for a relative path the
// current directory joined with it (a leading ".\" dropped, nothing else normalised). True when a
// long form was produced; false (out untouched) for an empty path, a path that already is in the
// "\\?\" or "\\.\" namespace, a drive-relative path such as "C:x", or when the current directory
// cannot be read or has no drive letter.
[[nodiscard]] bool MakeLongPath(std::wstring_view path, std::wstring& out);

// The system folder (GetSystemDirectoryW) and the Windows folder (GetSystemWindowsDirectoryW),
// which no environment variable or user setting changes, without a trailing backslash unless
// they are a root; empty when Windows cannot tell.
std::wstring GetSystemFolder();
std::wstring GetWindowsFolder();

// The current directory. On failure out is cleared and the result is false.
[[nodiscard]] bool GetCurrentDir(std::wstring& out);

// True when SetCurrentDirectoryW succeeded.
bool SetCurrentDir(const std::wstring& path);

// Case-insensitive comparison in the user's locale (string sort: hyphens and apostrophes count):
// less than, equal to or greater than 0.
int CompareNoCase(std::wstring_view a, std::wstring_view b);

// The same over at most n characters of each string, the end of a string counting as one
// character: ("setupx", "setup", 5) is 0, ("se", "setup", 5) is not.
int CompareNoCaseN(std::wstring_view a, std::wstring_view b, size_t n);

} // namespace tolvik
