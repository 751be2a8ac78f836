#include "files/paths.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace tolvik {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kUncLongPrefix = L"\\\\?\\UNC";

// GetModuleFileNameW starts with this buffer and grows it fourfold while the path does not fit,
// up to this size.
constexpr size_t kModulePathStart = 256;
constexpr size_t kModulePathMax = 65536;

constexpr DWORD kCompareFlags = NORM_IGNORECASE | SORT_STRINGSORT;

bool IsAsciiLetter(wchar_t c) noexcept {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Characters that no file name may hold (besides control characters).
constexpr std::wstring_view kForbiddenNameChars = L"\\/:*?\"<>|";

// Document types of texts shipped beside the program, lower case.
constexpr std::wstring_view kDocumentTypes[] = {L".txt", L".rtf", L".htm", L".html", L".pdf"};

wchar_t AsciiLower(wchar_t c) noexcept {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// True when text ends with suffix, ASCII letters compared in either case (nothing else: no locale
// can make another character match).
bool EndsWithAsciiNoCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(suffix[i]))
            return false;
    }
    return true;
}

int ClampCount(size_t count) noexcept {
    return static_cast<int>(std::min<size_t>(count, INT_MAX));
}

int Compare(const wchar_t* a, size_t countA, const wchar_t* b, size_t countB) {
    return CompareStringW(LOCALE_USER_DEFAULT, kCompareFlags, a, ClampCount(countA), b,
                          ClampCount(countB)) -
           2;
}

} // namespace

bool IsPathSeparator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool IsDrivePrefix(std::wstring_view path) noexcept {
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':';
}

bool IsFullPath(std::wstring_view path) noexcept {
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\')
        return true;
    return path.size() >= 3 && IsDrivePrefix(path) && IsPathSeparator(path[2]);
}

size_t GetNamePos(std::wstring_view path) noexcept {
    for (size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1]))
            return i;
    }
    return IsDrivePrefix(path) ? 2 : 0;
}

std::wstring GetFileName(std::wstring_view path) {
    return std::wstring(path.substr(GetNamePos(path)));
}

std::wstring GetFolderPart(std::wstring_view path) {
    return std::wstring(path.substr(0, GetNamePos(path)));
}

void RemoveNameFromPath(std::wstring& path) {
    size_t pos = GetNamePos(path);
    // Drop the separator before the name, except the one of a drive root ("C:\").
    if (pos >= 2 && !(path[1] == L':' && pos < 4))
        --pos;
    path.resize(pos);
}

void ReplaceName(std::wstring& path, std::wstring_view name) {
    // replace() copes with a name that points into path itself.
    path.replace(GetNamePos(path), std::wstring::npos, name.data(), name.size());
}

wchar_t GetLastChar(std::wstring_view path) noexcept {
    return path.empty() ? L'\0' : path.back();
}

void AddEndSlash(std::wstring& path) {
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
}

std::wstring MakePath(std::wstring_view folder, std::wstring_view name) {
    std::wstring result(folder);
    if (!(folder.size() == 2 && IsDrivePrefix(folder)))
        AddEndSlash(result);
    result += name;
    return result;
}

bool HasWildcards(std::wstring_view path) noexcept {
    if (path.substr(0, kLongPrefix.size()) == kLongPrefix)
        path.remove_prefix(kLongPrefix.size());
    return path.find_first_of(L"*?") != std::wstring_view::npos;
}

namespace {

// A folder from a query that takes a buffer and its size in characters: asked for the size,
// then filled.
std::wstring QueryFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
    const UINT size = query(nullptr, 0);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    const UINT length = query(folder.data(), size);
    if (length == 0 || length >= size)
        return {};
    folder.resize(length);
    return folder;
}

} // namespace

std::wstring GetSystemFolder() {
    return QueryFolder(GetSystemDirectoryW);
}

std::wstring GetWindowsFolder() {
    return QueryFolder(GetSystemWindowsDirectoryW);
}

bool IsSameOrBelow(std::wstring_view path, std::wstring_view folder) noexcept {
    auto trim = [](std::wstring_view& text) {
        while (!text.empty() && IsPathSeparator(text.back()))
            text.remove_suffix(1);
    };
    trim(path);
    trim(folder);
    if (folder.empty() || path.size() < folder.size() ||
        (path.size() > folder.size() && !IsPathSeparator(path[folder.size()])))
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const wchar_t a = path[i];
        const wchar_t b = folder[i];
        if (IsPathSeparator(a) && IsPathSeparator(b))
            continue;
        if (CompareStringOrdinal(&a, 1, &b, 1, TRUE) != CSTR_EQUAL)
            return false;
    }
    return true;
}

bool IsPlainName(std::wstring_view name) noexcept {
    if (name.empty() || name.find(L"..") != std::wstring_view::npos)
        return false;
    for (const wchar_t c : name) {
        if (c < 0x20 || kForbiddenNameChars.find(c) != std::wstring_view::npos)
            return false;
    }
    const wchar_t last = name.back();
    return last != L'.' && last != L' ';
}

bool IsPlainDocumentName(std::wstring_view name) noexcept {
    if (!IsPlainName(name))
        return false;
    for (const std::wstring_view type : kDocumentTypes) {
        if (name.size() > type.size() && EndsWithAsciiNoCase(name, type))
            return true;
    }
    return false;
}

bool MakeLongPath(std::wstring_view path, std::wstring& out) {
    if (path.empty())
        return false;
    // Already in a namespace that takes paths as they are: there is no other long form.
    if (path.substr(0, kLongPrefix.size()) == kLongPrefix ||
        path.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        return false;
    if (IsFullPath(path)) {
        if (IsDrivePrefix(path)) {
            out.assign(kLongPrefix);
            out += path;
            return true;
        }
        if (path.size() <= 2)
            return false;
        out.assign(kUncLongPrefix);
        out += path.substr(1);
        return true;
    }
    // "C:x" is relative to the current directory of drive C, which is not ours: joining it with
    // our current directory would name something else entirely.
    if (IsDrivePrefix(path))
        return false;
    std::wstring current;
    if (!GetCurrentDir(current) || !IsDrivePrefix(current))
        return false;
    std::wstring result(kLongPrefix);
    if (IsPathSeparator(path[0])) {
        // Relative to the root of the current drive.
        result += current[0];
        result += L':';
        result += path;
    } else {
        result += current;
        AddEndSlash(result);
        if (path.size() >= 2 && path[0] == L'.' && IsPathSeparator(path[1]))
            path.remove_prefix(2);
        result += path;
    }
    out = std::move(result);
    return true;
}

bool GetCurrentDir(std::wstring& out) {
    // The size can change between the two calls when another thread changes the directory.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    while (needed != 0) {
        std::wstring buffer(needed, L'\0');
        DWORD length = GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0)
            break;
        if (length < needed) {
            buffer.resize(length);
            out = std::move(buffer);
            return true;
        }
        needed = length;
    }
    out.clear();
    return false;
}

bool SetCurrentDir(const std::wstring& path) {
    return SetCurrentDirectoryW(path.c_str()) != FALSE;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
    return Compare(a.data(), a.size(), b.data(), b.size());
}

int CompareNoCaseN(std::wstring_view a, std::wstring_view b, size_t n) {
    // Each string takes part with its terminator, so a string shorter than n is not a match for
    // a longer one that merely begins with it.
    std::wstring first(a);
    std::wstring second(b);
    return Compare(first.c_str(), std::min(first.size() + 1, n), second.c_str(),
                   std::min(second.size() + 1, n));
}

} // namespace tolvik
