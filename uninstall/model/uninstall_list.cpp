#include "model/uninstall_list.h"

#include "files/paths.h"
#include "files/text.h"

#include <windows.h>

namespace tolvik {

namespace {

bool IsTrailingBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// A component made only of dots and spaces: "." (dropped), or what is or what Windows turns into
// a step up or an empty name ("..", "...", ".. ", " ").
bool IsDotsAndSpaces(std::wstring_view component) {
    return component.find_first_not_of(L". ") == std::wstring_view::npos;
}

// Characters no file name holds: wildcards, the other reserved characters and control characters
// (":" is refused separately, for alternate streams).
bool IsForbiddenInName(wchar_t c) {
    return c < L' ' || std::wstring_view(L"*?<>\"|").find(c) != std::wstring_view::npos;
}

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

} // namespace

std::vector<std::wstring> ParseUninstallList(std::string_view bytes) {
    std::vector<std::wstring> entries;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        std::wstring entry;
        AnsiToWideString(line, entry);
        while (!entry.empty() && IsTrailingBlank(entry.back()))
            entry.pop_back();
        if (!entry.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool ReadWholeList(File& list, std::vector<std::wstring>& entries) {
    entries.clear();
    list.DisableErrorReports(); // a failed read then says so instead of looking like the end
    std::string bytes;
    std::vector<char> block(65536);
    for (;;) {
        std::int64_t n = list.Read(block.data(), block.size());
        if (n == 0)
            break;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxListBytes)
            return false;
        bytes.append(block.data(), static_cast<std::size_t>(n));
    }
    entries = ParseUninstallList(bytes);
    return true;
}

bool ExactListEntry(std::wstring_view entry, std::wstring& out) {
    out.clear();
    // The entry is joined to the folder and a backslash, so one leading separator names a place
    // inside the folder ("\Formats\zov.fmt"). Two begin a network or "\\?\" path.
    if (!entry.empty() && IsPathSeparator(entry.front())) {
        entry.remove_prefix(1);
        if (!entry.empty() && IsPathSeparator(entry.front()))
            return false;
    }
    if (entry.empty() || IsDrivePrefix(entry) || entry.find(L':') != std::wstring_view::npos)
        return false;
    // Built in out itself, whose room a caller's loop keeps from entry to entry.
    out.reserve(entry.size());
    while (!entry.empty()) {
        std::size_t end = 0;
        while (end < entry.size() && !IsPathSeparator(entry[end]))
            ++end;
        std::wstring_view component = entry.substr(0, end);
        entry.remove_prefix(end < entry.size() ? end + 1 : end);
        if (component.empty() || component == L".")
            continue;
        bool forbidden = IsDotsAndSpaces(component);
        for (wchar_t c : component)
            forbidden = forbidden || IsForbiddenInName(c);
        if (forbidden) {
            out.clear();
            return false;
        }
        if (!out.empty())
            out += L'\\';
        out += component;
    }
    return !out.empty(); // nothing left names the folder itself
}

bool IsSafeListEntry(std::wstring_view entry) {
    std::wstring exact;
    return ExactListEntry(entry, exact);
}

bool ExactFolderForm(const std::wstring& folder, std::wstring& out) {
    out.clear();
    std::wstring exact;
    if (folder.starts_with(kLongPrefix))
        exact = folder;
    else if (!IsFullPath(folder) || !MakeLongPath(folder, exact))
        return false;
    AddEndSlash(exact);
    out = std::move(exact);
    return true;
}

} // namespace tolvik
