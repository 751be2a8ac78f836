#include "places/folder_trust.h"

#include "files/paths.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#ifdef TOLVIK_TEST_SEAMS
#include <map>
#endif

namespace tolvik {

namespace {

// What lets a holder change the folder or the files in it: add files or folders, write, delete
// an entry or the folder itself, or change its access list or owner.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL | MAXIMUM_ALLOWED;
// What lets a holder of a folder above move the installation away or put another in its place.
constexpr ACCESS_MASK kAboveRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

constexpr const wchar_t* kTrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

#ifdef TOLVIK_TEST_SEAMS
struct StatedSecurity {
    bool loaded = false;
    std::map<std::wstring, std::wstring> byPath; // upper-cased path -> SDDL
    std::wstring adminSid;
};

std::wstring UpperCase(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring ReadEnvironment(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return value;
}

// The account of the process's token: where Wine shows Administrators.
std::wstring TokenUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    UniqueHandleKernel token(raw);
    std::vector<unsigned char> buffer(256);
    DWORD needed = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed))
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

void ParseStated(const std::wstring& text, StatedSecurity& stated) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'|', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring entry = text.substr(start, end - start);
        const size_t split = entry.find(L'>');
        if (split != std::wstring::npos)
            stated.byPath[UpperCase(entry.substr(0, split))] = entry.substr(split + 1);
        start = end + 1;
    }
}

StatedSecurity& Stated() {
    static StatedSecurity stated;
    if (!stated.loaded) {
        stated.loaded = true;
        ParseStated(ReadEnvironment(L"TOLVIK_TEST_FOLDER_SECURITY"), stated);
        stated.adminSid = ReadEnvironment(L"TOLVIK_TEST_ADMIN_SID");
        if (stated.adminSid.empty())
            stated.adminSid = TokenUserSid();
    }
    return stated;
}

std::wstring StatedKey(const std::wstring& path) {
    std::wstring key = path;
    while (key.size() > 7 && key.back() == L'\\')
        key.pop_back();
    return UpperCase(std::move(key));
}
#endif

// The owner and access list of path (through handle when there is one, else by path without
// following a link); empty when they cannot be read.
UniqueLocalMem ReadSecurity(HANDLE handle, const std::wstring& path) noexcept {
#ifdef TOLVIK_TEST_SEAMS
    try {
        const StatedSecurity& stated = Stated();
        auto found = stated.byPath.find(StatedKey(path));
        if (found != stated.byPath.end())
            return DescriptorFromSddl(found->second.c_str());
    } catch (...) {
        return {};
    }
#endif
    UniqueHandleKernel opened;
    if (!handle) {
        opened.Reset(CreateFileW(
            path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!opened)
            return {};
        handle = opened.Get();
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    return UniqueLocalMem(descriptor);
}

bool IsSidText(PSID sid, const wchar_t* text) noexcept {
    PSID other = nullptr;
    if (!ConvertStringSidToSidW(text, &other))
        return false;
    const bool same = EqualSid(sid, other) != FALSE;
    LocalFree(other);
    return same;
}

bool IsAdminSid(PSID sid) noexcept {
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    if (IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsSidText(sid, kTrustedInstallerSid))
        return true;
#ifdef TOLVIK_TEST_SEAMS
    try {
        const std::wstring& admin = Stated().adminSid;
        if (!admin.empty() && IsSidText(sid, admin.c_str()))
            return true;
    } catch (...) {
        return false;
    }
#endif
    return false;
}

bool IsCreatorSid(PSID sid) noexcept {
    return IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid);
}

// True when the owner is an administrator's and no allowing entry (inherit-only ones included
// unless onlyEffective) gives anyone else one of rights.
bool OnlyAdminsMayChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights,
                         bool onlyEffective) noexcept {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !IsAdminSid(owner))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return false; // no access list: everyone may do everything
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue; // a denying entry takes nothing away from this judgement
        if (onlyEffective && (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & rights) == 0 || IsAdminSid(sid))
            continue;
        if (IsCreatorSid(sid) && (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        return false;
    }
    return true;
}

// The folders above an exact "\\?\" folder path ending in "\", nearest first, each without its
// trailing backslash unless it is a root ("\\?\C:\", "\\?\UNC\server\share\").
std::vector<std::wstring> FoldersAbove(const std::wstring& exactFolder) {
    std::vector<std::wstring> above;
    size_t rootEnd = 0; // index just after the root's backslash
    if (exactFolder.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        const size_t server = exactFolder.find(L'\\', 8);
        const size_t share =
            server == std::wstring::npos ? server : exactFolder.find(L'\\', server + 1);
        if (share == std::wstring::npos)
            return above;
        rootEnd = share + 1;
    } else if (exactFolder.size() >= 7 && exactFolder.compare(0, 4, L"\\\\?\\") == 0) {
        rootEnd = 7; // just after the drive's backslash
    } else {
        return above;
    }
    std::wstring path = exactFolder;
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    while (path.size() >= rootEnd) {
        const size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos || cut + 1 < rootEnd)
            break;
        path.resize(cut + 1 == rootEnd ? rootEnd : cut);
        above.push_back(path);
        if (path.size() == rootEnd)
            break;
    }
    return above;
}

bool ContentsAdminOnly(const std::wstring& exactFolder, bool ownersOnly, size_t& budget) {
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = exactFolder + L"*";
    UniqueFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!find)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (budget == 0)
            return false;
        --budget;
        const std::wstring path = exactFolder + std::wstring(name);
        UniqueLocalMem descriptor = ReadSecurity(nullptr, path);
        if (!descriptor ||
            !OnlyAdminsMayChange(descriptor.Get(), ownersOnly ? 0 : kChangeRights, false))
            return false;
        const bool plainFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                 !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (plainFolder && !ContentsAdminOnly(path + L"\\", ownersOnly, budget))
            return false;
    } while (FindNextFileW(find.Get(), &data));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

} // namespace

UniqueLocalMem DescriptorFromSddl(const wchar_t* sddl) noexcept {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return {};
    return UniqueLocalMem(descriptor);
}

FolderTrust JudgeInstallationFolder(HANDLE folder, const std::wstring& exactFolder) noexcept {
    try {
        UniqueLocalMem own = ReadSecurity(folder, exactFolder);
        if (!own)
            return FolderTrust::Unknown;
        if (!OnlyAdminsMayChange(own.Get(), kChangeRights, false))
            return FolderTrust::UsersCanWrite;
        const std::vector<std::wstring> above = FoldersAbove(exactFolder);
        for (size_t index = 0; index < above.size(); ++index) {
            UniqueLocalMem descriptor = ReadSecurity(nullptr, above[index]);
            if (!descriptor)
                return FolderTrust::Unknown;
            // A root cannot be deleted or renamed; any folder between may be moved away.
            const bool root = index + 1 == above.size();
            const ACCESS_MASK rights = root ? kAboveRights : (kAboveRights | DELETE);
            if (!OnlyAdminsMayChange(descriptor.Get(), rights, true))
                return FolderTrust::UsersCanWrite;
        }
        return FolderTrust::AdminOnly;
    } catch (...) {
        return FolderTrust::Unknown;
    }
}

bool InstallationContentsAdminOnly(const Installation& installation, bool ownersOnly) noexcept {
    try {
        size_t budget = kMaxJudgedEntries;
        return installation.Valid() &&
               ContentsAdminOnly(installation.exactFolder, ownersOnly, budget);
    } catch (...) {
        return false;
    }
}

bool MakeInstallationAdminOnly(Installation& installation) noexcept {
    try {
        if (!installation.Valid())
            return false;
        UniqueLocalMem wanted = DescriptorFromSddl(kProgramFilesSddl);
        if (!wanted)
            return false;
        std::wstring path = installation.exactFolder;
        path.pop_back();
#ifdef TOLVIK_TEST_SEAMS
        StatedSecurity& stated = Stated();
        auto found = stated.byPath.find(StatedKey(path));
        if (found != stated.byPath.end()) {
            found->second = kProgramFilesSddl;
            installation.trust =
                JudgeInstallationFolder(installation.handle.Get(), installation.exactFolder);
            return installation.trust == FolderTrust::AdminOnly;
        }
#endif
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        if (!GetSecurityDescriptorOwner(wanted.Get(), &owner, &defaulted) ||
            !GetSecurityDescriptorDacl(wanted.Get(), &present, &dacl, &defaulted))
            return false;
        // By path: Windows hands the inheritable entries down to everything already inside.
        const DWORD status =
            SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  owner, nullptr, dacl, nullptr);
        if (status != ERROR_SUCCESS)
            return false;
        installation.trust =
            JudgeInstallationFolder(installation.handle.Get(), installation.exactFolder);
        return installation.trust == FolderTrust::AdminOnly;
    } catch (...) {
        return false;
    }
}

bool OwnedByTokenUser(HANDLE handle, const std::wstring& exactPath) noexcept {
    try {
        if (!handle || handle == INVALID_HANDLE_VALUE)
            return false;
        UniqueLocalMem descriptor = ReadSecurity(handle, exactPath);
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        if (!descriptor || !GetSecurityDescriptorOwner(descriptor.Get(), &owner, &defaulted) ||
            owner == nullptr || !IsValidSid(owner))
            return false;
        UniqueHandleKernel token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
            return false;
        DWORD size = 0;
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
        if (size < sizeof(TOKEN_USER))
            return false;
        std::vector<unsigned char> buffer(size);
        if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
            return false;
        const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
        return IsValidSid(user) && EqualSid(owner, user) != FALSE;
    } catch (...) {
        return false;
    }
}

bool SecureInstallationForSetup(Installation& installation) noexcept {
    if (!installation.Valid())
        return false;
    if (installation.trust == FolderTrust::AdminOnly)
        return true;
    return InstallationContentsAdminOnly(installation, true) &&
           MakeInstallationAdminOnly(installation) &&
           InstallationContentsAdminOnly(installation, false);
}

#ifdef TOLVIK_TEST_SEAMS
void SetFolderSecurityForTests(std::optional<std::wstring> stated,
                               std::optional<std::wstring> adminSid) {
    StatedSecurity& security = Stated();
    security.byPath.clear();
    if (stated)
        ParseStated(*stated, security);
    security.adminSid = adminSid ? *adminSid : TokenUserSid();
}
#endif

} // namespace tolvik
