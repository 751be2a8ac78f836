// Thin wrappers around the Windows calls that look at the file system. Nothing here changes a
// file or a folder: that goes through places/places.h.
//
// Each wrapper calls Windows with the path as given and, when that fails, once more with the
// "\\?\" form (MakeLongPath), so paths longer than MAX_PATH work. A path whose name ends in a dot
// or a space is used in its long form only: the plain form would strip that character and
// address a different entry ("a." would be "a"). None of them reports anything to the user; each
// leaves GetLastError as its last Windows call set it (the long-form call when both were made).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/handles.h"

namespace tolvik {

// Attributes, or INVALID_FILE_ATTRIBUTES.
DWORD GetFileAttr(const std::wstring& path);

// True for an existing file or folder.
bool FileExists(const std::wstring& path);

// FILE_ATTRIBUTE_DIRECTORY is set (and the word is not INVALID_FILE_ATTRIBUTES).
bool IsDirAttr(DWORD attributes) noexcept;
// FILE_ATTRIBUTE_REPARSE_POINT is set.
bool IsReparseAttr(DWORD attributes) noexcept;

// One directory entry.
struct FindData {
    std::wstring path; // the pattern's folder part followed by the entry's name
    uint64_t size = 0;
    DWORD attributes = 0;
    bool isDirectory = false;
    bool isReparsePoint = false;
    // Nanoseconds since 1 January 1601 (file time x 100; saturates beyond the year 2185).
    uint64_t modificationTime = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    // The same times as Windows reported them.
    FILETIME rawCreationTime{};
    FILETIME rawLastAccessTime{};
    FILETIME rawModificationTime{};
    // The last search step failed for a reason other than that nothing (more) was found.
    bool error = false;
};

// Scans the entries that match a pattern such as "C:\dir\*". "." and ".." are never returned.
class FindFile {
  public:
    FindFile();
    explicit FindFile(std::wstring pattern);
    ~FindFile();
    FindFile(const FindFile&) = delete;
    FindFile& operator=(const FindFile&) = delete;

    // Starts a new scan with this pattern at the next call of Next.
    void SetPattern(std::wstring pattern);

    // The next entry. False at the end or on failure; data.error tells which (false: the end,
    // or nothing matched). On false the rest of data is unchanged.
    [[nodiscard]] bool Next(FindData& data);

    // The entry a path names. False for a path with wildcards, a missing entry (error false)
    // or a failure (error true).
    [[nodiscard]] static bool FindOne(const std::wstring& path, FindData& data);

  private:
    std::wstring pattern_;
    bool first_ = true;
    UniqueFindHandle handle_;
};

} // namespace tolvik
