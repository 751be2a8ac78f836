#include "files/file_system.h"

#include <limits>
#include <string_view>

#include "files/paths.h"

namespace tolvik {

namespace {

// The name ends in a dot or a space ("a.", "a ") and is not "." or "..". Windows strips these
// characters from a plain path, and a search takes a trailing dot as "no extension".
bool EndsInDotOrSpace(const std::wstring& path) {
    wchar_t last = GetLastChar(path);
    if (last != L'.' && last != L' ')
        return false;
    std::wstring_view name = std::wstring_view(path).substr(GetNamePos(path));
    return name != L"." && name != L"..";
}

// Only the long form names the entry: its name ends in a dot or a space and the path is not yet
// in the "\\?\" form.
bool NeedsLongFormOnly(const std::wstring& path) {
    return EndsInDotOrSpace(path) && !path.starts_with(L"\\\\?\\");
}

// The long form of path. When there is none, GetLastError is left as it was (the error of the
// plain call), or set to ERROR_INVALID_NAME when the plain call was skipped.
bool LongFormForRetry(const std::wstring& path, std::wstring& longPath, bool plainCallMade) {
    DWORD error = GetLastError();
    if (MakeLongPath(path, longPath))
        return true;
    SetLastError(plainCallMade ? error : ERROR_INVALID_NAME);
    return false;
}

// Calls call(path) and, when it fails, call(long form). A path whose name ends in a dot or a
// space goes to the long form at once.
template <typename Call> bool WithLongRetry(const std::wstring& path, Call call) {
    bool plain = !NeedsLongFormOnly(path);
    if (plain && call(path.c_str()))
        return true;
    std::wstring longPath;
    return LongFormForRetry(path, longPath, plain) && call(longPath.c_str());
}

uint64_t JoinHalves(DWORD high, DWORD low) noexcept {
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t ToNanoseconds(const FILETIME& time) noexcept {
    constexpr uint64_t kNanosecondsPerTick = 100;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t ticks = JoinHalves(time.dwHighDateTime, time.dwLowDateTime);
    return ticks > kMax / kNanosecondsPerTick ? kMax : ticks * kNanosecondsPerTick;
}

void Fill(FindData& data, const std::wstring& pattern, const WIN32_FIND_DATAW& found) {
    data.path = pattern;
    ReplaceName(data.path, found.cFileName);
    data.size = JoinHalves(found.nFileSizeHigh, found.nFileSizeLow);
    data.attributes = found.dwFileAttributes;
    data.isDirectory = IsDirAttr(found.dwFileAttributes);
    data.isReparsePoint = IsReparseAttr(found.dwFileAttributes);
    data.modificationTime = ToNanoseconds(found.ftLastWriteTime);
    data.creationTime = ToNanoseconds(found.ftCreationTime);
    data.lastAccessTime = ToNanoseconds(found.ftLastAccessTime);
    data.rawCreationTime = found.ftCreationTime;
    data.rawLastAccessTime = found.ftLastAccessTime;
    data.rawModificationTime = found.ftLastWriteTime;
}

// FindFirstFileW, retried with the long form. useLongOnly: the caller names one entry whose
// name ends in a dot or a space (never for wildcard patterns, where "*." has its own meaning).
HANDLE FindFirst(const std::wstring& pattern, bool useLongOnly, WIN32_FIND_DATAW& found) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!useLongOnly) {
        handle = FindFirstFileW(pattern.c_str(), &found);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
    }
    std::wstring longPath;
    if (LongFormForRetry(pattern, longPath, !useLongOnly))
        handle = FindFirstFileW(longPath.c_str(), &found);
    return handle;
}

// After a failed FindFirstFileW: nothing matched is no error.
bool IsFirstCallError(DWORD error) noexcept {
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_NO_MORE_FILES;
}

// The entry's long or short name is name, ignoring case.
bool HasName(const WIN32_FIND_DATAW& found, std::wstring_view name) noexcept {
    auto same = [name](const wchar_t* entry) {
        return CompareStringOrdinal(entry, -1, name.data(), static_cast<int>(name.size()), TRUE) ==
               CSTR_EQUAL;
    };
    return same(found.cFileName) ||
           (found.cAlternateFileName[0] != L'\0' && same(found.cAlternateFileName));
}

bool IsDotEntry(const wchar_t* name) noexcept {
    std::wstring_view view(name);
    return view == L"." || view == L"..";
}

} // namespace

DWORD GetFileAttr(const std::wstring& path) {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    WithLongRetry(path, [&attributes](const wchar_t* p) {
        attributes = GetFileAttributesW(p);
        return attributes != INVALID_FILE_ATTRIBUTES;
    });
    return attributes;
}

bool FileExists(const std::wstring& path) {
    return GetFileAttr(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirAttr(DWORD attributes) noexcept {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparseAttr(DWORD attributes) noexcept {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FindFile::FindFile() = default;

FindFile::FindFile(std::wstring pattern) : pattern_(std::move(pattern)) {}

FindFile::~FindFile() = default;

void FindFile::SetPattern(std::wstring pattern) {
    pattern_ = std::move(pattern);
    first_ = true;
    handle_.Reset();
}

bool FindFile::Next(FindData& data) {
    for (;;) {
        data.error = false;
        if (pattern_.empty())
            return false;
        WIN32_FIND_DATAW found;
        if (first_) {
            handle_.Reset(FindFirst(pattern_, false, found));
            if (!handle_) {
                data.error = IsFirstCallError(GetLastError());
                return false;
            }
        } else if (!handle_ || !FindNextFileW(handle_.Get(), &found)) {
            data.error = handle_ && GetLastError() != ERROR_NO_MORE_FILES;
            return false;
        }
        first_ = false;
        if (IsDotEntry(found.cFileName))
            continue;
        Fill(data, pattern_, found);
        return true;
    }
}

bool FindFile::FindOne(const std::wstring& path, FindData& data) {
    data.error = false;
    if (HasWildcards(path))
        return false;
    WIN32_FIND_DATAW found;
    UniqueFindHandle handle(FindFirst(path, NeedsLongFormOnly(path), found));
    if (EndsInDotOrSpace(path)) {
        // The search treats a trailing dot as "no extension", so "a." may also yield "a": skip
        // to the entry that has the name asked for.
        std::wstring_view name = std::wstring_view(path).substr(GetNamePos(path));
        while (handle && !HasName(found, name)) {
            if (!FindNextFileW(handle.Get(), &found)) {
                handle.Reset();
                SetLastError(ERROR_FILE_NOT_FOUND);
            }
        }
    }
    if (!handle) {
        data.error = IsFirstCallError(GetLastError());
        return false;
    }
    handle.Reset();
    Fill(data, path, found);
    return true;
}

} // namespace tolvik
