#include "files/file.h"

#include <limits>
#include <string_view>
#include <utility>

#include "files/file_system.h"
#include "files/paths.h"

namespace tolvik {

namespace {

// A read that fails on a character device or a pipe is retried once with at most this many bytes.
constexpr DWORD kDeviceReadBlock = 20000;
// A read that fails with ERROR_LOCK_VIOLATION is retried once with at most this many bytes.
constexpr DWORD kLockedReadBlock = 32768;

constexpr std::size_t kMaxTransfer = std::numeric_limits<DWORD>::max();

bool IsDeviceOrPipe(HANDLE handle) {
    DWORD type = GetFileType(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// One ReadFile, retried once with a smaller block when Windows refused the large one. The bytes
// read, or -1 for a failure (GetLastError then tells why).
std::int64_t ReadBlock(HANDLE handle, void* buffer, DWORD count) {
    DWORD read = 0;
    if (ReadFile(handle, buffer, count, &read, nullptr))
        return read;
    DWORD error = GetLastError();
    if (count > kDeviceReadBlock && IsDeviceOrPipe(handle))
        return ReadBlock(handle, buffer, kDeviceReadBlock);
    if (count > kLockedReadBlock && error == ERROR_LOCK_VIOLATION)
        return ReadBlock(handle, buffer, kLockedReadBlock);
    SetLastError(error);
    return -1;
}

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

bool IsLongForm(std::wstring_view name) {
    return name.substr(0, kLongPrefix.size()) == kLongPrefix;
}

// Windows drops a trailing dot or space from a plain name, which then names another file ("a."
// would be "a"); only the long form keeps them. A name that already is a long form is safe.
bool PlainNameIsExact(const std::wstring& name) {
    wchar_t last = GetLastChar(name);
    return (last != L'.' && last != L' ') || IsLongForm(name);
}

// The absolute form of a name that CreateFileW accepted as given, normalised the way CreateFileW
// normalised it; the name itself when Windows cannot tell.
std::wstring AbsoluteName(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD n =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return name;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n); // n is the size needed, terminator included
    }
    return name;
}

} // namespace

File::~File() {
    if (!IsOpened())
        return;
    DWORD error = GetLastError();
    Close();
    if (created_)
        RemoveFile(removalName_); // an unfinished created file
    SetLastError(error);
}

bool File::Open(const std::wstring& name, unsigned mode) {
    Close();
    DWORD access = (mode & ModeWrite) ? GENERIC_WRITE : GENERIC_READ;
    if (mode & ModeUpdate)
        access |= GENERIC_WRITE;
    DWORD sharing = (mode & ModeExclusive) ? 0 : FILE_SHARE_READ;
    if (mode & ModeShareWrite)
        sharing |= FILE_SHARE_WRITE;

    // A name ending in a dot or a space goes through the long form only, so that its dotless
    // twin is never opened in its place.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (PlainNameIsExact(name))
        handle = CreateFileW(name.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    else
        SetLastError(ERROR_INVALID_NAME);
    std::wstring longName;
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (MakeLongPath(name, longName))
            handle = CreateFileW(longName.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        else
            SetLastError(error);
    }

    created_ = false;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    handle_ = handle;
    name_ = name;
    readFailed_ = false;
    return true;
}

bool File::Create(const std::wstring& name, unsigned mode) {
    Close();
    DWORD access = (mode & ModeWrite) ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    DWORD sharing = (mode & ModeShareRead) ? FILE_SHARE_READ : 0;

    // A name ending in a dot or a space goes through the long form only, unless the caller
    // wants Windows to drop that character.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (PlainNameIsExact(name) || (mode & ModeKeepName))
        handle = CreateFileW(name.c_str(), access, sharing, nullptr, CREATE_ALWAYS, 0, nullptr);
    else
        SetLastError(ERROR_INVALID_NAME);
    bool createdByPlainName = handle != INVALID_HANDLE_VALUE;
    std::wstring longName;
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (MakeLongPath(name, longName))
            handle =
                CreateFileW(longName.c_str(), access, sharing, nullptr, CREATE_ALWAYS, 0, nullptr);
        else
            SetLastError(error);
    }

    created_ = true;
    name_ = name;
    handle_ = handle;
    removalName_ = name;
    if (handle != INVALID_HANDLE_VALUE && !IsFullPath(name)) {
        DWORD error = GetLastError();
        if (createdByPlainName)
            removalName_ = AbsoluteName(name);
        else if (IsLongForm(longName) &&
                 IsDrivePrefix(std::wstring_view(longName).substr(kLongPrefix.size())))
            removalName_ = longName.substr(kLongPrefix.size()); // RemoveFile makes it long again
        SetLastError(error);
    }
    return handle != INVALID_HANDLE_VALUE;
}

bool File::Close() {
    if (!IsOpened())
        return true;
    // Forgotten before closing: a failed CloseHandle must not lead to a second one later.
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return CloseHandle(handle) != FALSE;
}

std::int64_t File::Read(void* buffer, std::size_t count) {
    if (readFailed_)
        return 0;
    if (!IsOpened()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // One call moves at most a DWORD's worth; the caller reads on for the rest.
    DWORD block =
        count > kMaxTransfer ? static_cast<DWORD>(kMaxTransfer) : static_cast<DWORD>(count);
    std::int64_t n = ReadBlock(handle_, buffer, block);
    if (n == -1 && reportErrors_) {
        readFailed_ = true;
        return 0;
    }
    return n;
}

bool File::Write(const void* data, std::size_t count) {
    if (count == 0)
        return true;
    if (!IsOpened()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // WriteFile takes a DWORD count: a larger one cannot be written in one call and is refused
    // rather than cut short unnoticed.
    if (count > kMaxTransfer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(count), &written, nullptr))
        return false;
    if (written != count) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

bool File::Flush() {
    if (!IsOpened()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return FlushFileBuffers(handle_) != FALSE;
}

void File::Seek(std::int64_t offset, DWORD method) {
    if (!IsOpened())
        return;
    if (offset < 0 && (method == FILE_CURRENT || method == FILE_END)) {
        std::uint64_t base = method == FILE_CURRENT ? Tell() : FileLength();
        offset += static_cast<std::int64_t>(base);
        method = FILE_BEGIN;
    }
    LONG high = static_cast<LONG>(offset >> 32);
    SetFilePointer(handle_, static_cast<LONG>(static_cast<DWORD>(offset)), &high, method);
}

std::uint64_t File::Tell() {
    if (!IsOpened())
        return 0;
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(handle_, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return 0; // not a seekable handle
    return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

bool File::IsOpened() const {
    return handle_ != INVALID_HANDLE_VALUE;
}

std::uint64_t File::FileLength() {
    if (!IsOpened())
        return 0;
    std::uint64_t position = Tell();
    Seek(0, FILE_END);
    std::uint64_t length = Tell();
    Seek(static_cast<std::int64_t>(position), FILE_BEGIN);
    return length;
}

void File::DisableErrorReports() {
    reportErrors_ = false;
}

} // namespace tolvik
