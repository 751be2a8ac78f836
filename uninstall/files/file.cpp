#include "files/file.h"

#include <limits>
#include <string_view>
#include <utility>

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

} // namespace

File::~File() {
    if (!IsOpened())
        return;
    DWORD error = GetLastError();
    Close();
    SetLastError(error);
}

bool File::Open(const std::wstring& name, unsigned mode) {
    Close();
    DWORD sharing = (mode & ModeExclusive) ? 0 : FILE_SHARE_READ;
    if (mode & ModeShareWrite)
        sharing |= FILE_SHARE_WRITE;

    // A name ending in a dot or a space goes through the long form only, so that its dotless
    // twin is never opened in its place.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (PlainNameIsExact(name))
        handle = CreateFileW(name.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    else
        SetLastError(ERROR_INVALID_NAME);
    std::wstring longName;
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (MakeLongPath(name, longName))
            handle = CreateFileW(longName.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        else
            SetLastError(error);
    }

    if (handle == INVALID_HANDLE_VALUE)
        return false;
    handle_ = handle;
    name_ = name;
    readFailed_ = false;
    return true;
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
