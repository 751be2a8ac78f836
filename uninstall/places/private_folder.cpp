#include "places/private_folder.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "places/folder_trust.h"
#include "places/places.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tolvik {

namespace {

bool IsPlainFolderAttributes(DWORD attributes) noexcept {
    return IsDirAttr(attributes) && !IsReparseAttr(attributes);
}

#ifdef TOLVIK_TEST_SEAMS
// Set in the process, or for a program a test starts through TOLVIK_TEST_PRIVATE_OWNER.
std::optional<std::wstring>& OwnerOverride() {
    static std::optional<std::wstring> value = []() -> std::optional<std::wstring> {
        wchar_t sid[192];
        const DWORD length = GetEnvironmentVariableW(L"TOLVIK_TEST_PRIVATE_OWNER", sid, 192);
        if (length == 0 || length >= 192)
            return std::nullopt;
        return std::wstring(sid, length);
    }();
    return value;
}
#endif

// A self-removal script lives for seconds: one older than this was never started, or was cut
// short, and nothing will ever run it.
constexpr unsigned long long kAbandonedScriptAge = 10ull * 60 * 10'000'000; // 10 min, 100 ns

unsigned long long FileTimeValue(const FILETIME& time) noexcept {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The scripts of a private folder that hold nothing else, all abandoned ("Zov$Uninstall*.bat",
// plain files, written long enough ago); false when the folder holds anything else or a script
// that may still run.
bool AbandonedScripts(const std::wstring& folder, std::vector<std::wstring>& scripts) {
    WIN32_FIND_DATAW found{};
    UniqueFindHandle search(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0));
    if (!search)
        return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const unsigned long long written =
            std::max(FileTimeValue(found.ftLastWriteTime), FileTimeValue(found.ftCreationTime));
        if (IsDirAttr(found.dwFileAttributes) || IsReparseAttr(found.dwFileAttributes) ||
            !name.starts_with(L"Zov$Uninstall") || !name.ends_with(L".bat") ||
            written + kAbandonedScriptAge > FileTimeValue(now))
            return false;
        scripts.emplace_back(name);
    } while (FindNextFileW(search.Get(), &found));
    return true;
}

// True when the folder at path is a plain folder (opened without following a link) whose
// descriptor is a private one.
bool IsPrivateFolderAt(const std::wstring& path) noexcept {
    UniqueHandleKernel folder(
        CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return folder && GetFileInformationByHandle(folder.Get(), &info) &&
           IsPlainFolderAttributes(info.dwFileAttributes) && HasPrivateDescriptor(folder.Get());
}

bool IsHexDigit(wchar_t c) noexcept {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
}

// SYSTEM or Administrators: no ordinary process can make a file with either as its owner.
bool IsAdminSid(PSID sid) noexcept {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool IsTrustedOwner(PSID owner) noexcept {
    if (owner == nullptr || !IsValidSid(owner))
        return false;
    if (IsAdminSid(owner))
        return true;
#ifdef TOLVIK_TEST_SEAMS
    if (OwnerOverride()) {
        PSID accepted = nullptr;
        if (!ConvertStringSidToSidW(OwnerOverride()->c_str(), &accepted))
            return false;
        const bool same = EqualSid(owner, accepted) != FALSE;
        LocalFree(accepted);
        return same;
    }
#endif
    return false;
}

} // namespace

std::wstring MachineTempFolder() {
    const std::wstring folder = GetWindowsFolder();
    return folder.empty() ? std::wstring() : MakePath(folder, L"Temp");
}

std::wstring RandomPrivateFolderName() {
    std::array<unsigned char, kPrivateNameRandomBytes> bytes{};
    if (!RtlGenRandom(bytes.data(), static_cast<ULONG>(bytes.size())))
        return {};
    constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring name(kPrivateFolderPrefix);
    for (unsigned char byte : bytes) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name;
}

DWORD CreatePrivateFolderAt(const std::wstring& path) noexcept {
    try {
        UniqueLocalMem descriptor = DescriptorFromSddl(kPrivateFolderSddl);
        if (!descriptor)
            return GetLastError();
        std::wstring parent = path;
        RemoveNameFromPath(parent);
        // CreateNewPlaceFolder fails on any existing name, so nothing that is there is ever
        // taken over.
        return CreateNewPlaceFolder({parent, GetFileName(path)}, descriptor.Get());
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD CreatePrivateFolder(const std::wstring& parent, const std::function<std::wstring()>& nextName,
                          std::wstring& out) {
    out.clear();
    if (parent.empty())
        return ERROR_PATH_NOT_FOUND;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < kPrivateFolderTries && error == ERROR_ALREADY_EXISTS;
         ++attempt) {
        const std::wstring name = nextName();
        if (name.empty())
            return ERROR_GEN_FAILURE;
        std::wstring path = parent + L"\\" + name;
        error = CreatePrivateFolderAt(path);
        if (error == ERROR_SUCCESS)
            out = std::move(path);
    }
    return error;
}

UniqueHandleKernel OpenPlainFolder(const std::wstring& path) noexcept {
    UniqueHandleKernel folder(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder)
        return {};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.Get(), &information) ||
        !IsPlainFolderAttributes(information.dwFileAttributes))
        return {};
    // The open handle keeps the folder where it is, so the path names the same folder still.
    // Asked by path as well: Wine reports a link by path only.
    if (!IsPlainFolderAttributes(GetFileAttributesW(path.c_str())))
        return {};
    return folder;
}

bool IsPrivateFolderName(std::wstring_view name) noexcept {
    if (name.size() != kPrivateFolderPrefix.size() + 2 * kPrivateNameRandomBytes ||
        !name.starts_with(kPrivateFolderPrefix))
        return false;
    for (wchar_t c : name.substr(kPrivateFolderPrefix.size()))
        if (!IsHexDigit(c))
            return false;
    return true;
}

#ifdef TOLVIK_TEST_SEAMS
void SetPrivateOwnerForTests(std::optional<std::wstring> sid) {
    OwnerOverride() = std::move(sid);
}
#endif

bool HasPrivateDescriptor(HANDLE folder) noexcept {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    UniqueLocalMem descriptor(raw);
    // No DACL at all lets everybody in.
    if (!IsTrustedOwner(owner) || dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue; // takes rights away only
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID trustee = &allowed->SidStart;
        if (!IsAdminSid(trustee) && !EqualSid(trustee, owner))
            return false;
    }
    return true;
}

int SweepPrivateFolders(const std::wstring& parent) noexcept {
    if (parent.empty())
        return 0;
    int removed = 0;
    try {
        const std::wstring pattern = parent + L"\\" + std::wstring(kPrivateFolderPrefix) + L"*";
        WIN32_FIND_DATAW found{};
        UniqueFindHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, 0));
        if (!search)
            return 0;
        do {
            if (!IsPlainFolderAttributes(found.dwFileAttributes) ||
                !IsPrivateFolderName(found.cFileName))
                continue;
            // A script written but never started (the run was cut short between the two) would
            // keep its folder for ever: once it is old enough to be abandoned, it goes first.
            // Nobody but administrators can put anything into a private folder.
            const std::wstring folder = parent + L"\\" + found.cFileName;
            std::vector<std::wstring> scripts;
            if (AbandonedScripts(folder, scripts) && !scripts.empty() && IsPrivateFolderAt(folder))
                for (const std::wstring& script : scripts)
                    (void)DeletePlaceFile({folder, script});
            // Removes the very folder whose descriptor was judged, and only while it is empty.
            if (DeleteEmptyPlaceFolderIf({parent, found.cFileName}, HasPrivateDescriptor))
                ++removed;
        } while (FindNextFileW(search.Get(), &found));
    } catch (...) {
        // Out of memory: what is left is swept next time.
    }
    return removed;
}

bool WritePrivateFile(const std::wstring& folder, std::wstring_view name,
                      std::string_view contents) noexcept {
    try {
        UniqueLocalMem descriptor = DescriptorFromSddl(kPrivateFileSddl);
        return descriptor &&
               WriteNewPlaceFile({folder, std::wstring(name)}, contents, descriptor.Get());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tolvik
