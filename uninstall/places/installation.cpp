#include "places/installation.h"

#include "files/paths.h"
#include "places/folder_trust.h"

#include <vector>

namespace tolvik {

namespace {

constexpr std::wstring_view kExactPrefix = L"\\\\?\\";
constexpr std::wstring_view kExactUncPrefix = L"\\\\?\\UNC\\";

// Full path of the running executable as it was started, however long; empty if Windows cannot
// tell. Only the start-up asks: everything later takes the installation value.
std::wstring RunningProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The final path of an open handle in its "\\?\" form; empty when Windows cannot tell.
std::wstring FinalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, L'\0');
    }
    return {};
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share\x" -> "\\server\share\x"; false for any other
// form, or when the plain form would name something else (a name ending in a dot or a space,
// which Windows drops from plain paths).
bool PlainFormOf(const std::wstring& exact, std::wstring& plain) {
    if (exact.compare(0, kExactUncPrefix.size(), kExactUncPrefix) == 0)
        plain = L"\\\\" + exact.substr(kExactUncPrefix.size());
    else if (exact.compare(0, kExactPrefix.size(), kExactPrefix) == 0 &&
             IsDrivePrefix(std::wstring_view(exact).substr(kExactPrefix.size())))
        plain = exact.substr(kExactPrefix.size());
    else
        return false;
    while (plain.size() > 3 && plain.back() == L'\\')
        plain.pop_back();
    size_t start = 0;
    while (start <= plain.size()) {
        size_t end = plain.find(L'\\', start);
        if (end == std::wstring::npos)
            end = plain.size();
        if (end > start && (plain[end - 1] == L'.' || plain[end - 1] == L' ') &&
            std::wstring_view(plain).substr(start, end - start) != L"." &&
            std::wstring_view(plain).substr(start, end - start) != L"..")
            return false;
        start = end + 1;
    }
    return !plain.empty();
}

} // namespace

std::wstring Installation::File(std::wstring_view name) const {
    return MakePath(folder, name);
}

std::wstring Installation::ExactFile(std::wstring_view name) const {
    return exactFolder + std::wstring(name);
}

bool OpenInstallationOf(const std::wstring& programPath, Installation& out) noexcept {
    try {
        out = Installation{};
        if (!IsFullPath(programPath))
            return false;
        std::wstring name = GetFileName(programPath);
        std::wstring named = programPath;
        RemoveNameFromPath(named);
        if (!IsPlainName(name) || named.empty())
            return false;
        std::wstring longNamed;
        const std::wstring& openBy = MakeLongPath(named, longNamed) ? longNamed : named;
        // Held without delete sharing: the folder can be neither renamed nor replaced while the
        // program acts for it. A link on the way is followed: what counts is where it leads.
        UniqueHandleKernel handle(CreateFileW(openBy.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle)
            return false;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle.Get(), &information) ||
            !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        std::wstring exact = FinalPathOf(handle.Get());
        std::wstring plain;
        if (exact.empty() || !PlainFormOf(exact, plain))
            return false;
        if (exact.back() != L'\\')
            exact += L'\\';
        out.folder = std::move(plain);
        out.exactFolder = std::move(exact);
        out.programName = std::move(name);
        out.trust = JudgeInstallationFolder(handle.Get(), out.exactFolder);
        out.handle = std::move(handle);
        return true;
    } catch (...) {
        out = Installation{};
        return false;
    }
}

bool OpenInstallation(Installation& out) noexcept {
    try {
        return OpenInstallationOf(RunningProgramPath(), out);
    } catch (...) {
        return false;
    }
}

} // namespace tolvik
