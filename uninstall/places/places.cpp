#include "places/places.h"

#include "files/file_system.h"
#include "places/folder_trust.h"
#include "files/paths.h"
#include "support/handles.h"
#include "support/system_library.h"

#include <aclapi.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

namespace tolvik {

namespace {

// Deeper trees are not deleted: nothing the program deletes comes near this.
constexpr int kMaxTreeDepth = 128;
// Access for a folder held on the way: it can be listed, and stays where it is.
constexpr DWORD kHeldFolderAccess = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
// Without FILE_SHARE_DELETE nobody can rename or remove what is held.
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// Never follow a link; FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
constexpr DWORD kOpenFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kDroppedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// Attributes of a replaced file that its replacement takes over.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// A file larger than this is not read back to be rewritten.
constexpr std::size_t kMaxRewriteBytes = std::size_t{1} << 24;
// Names tried for the new file beside a file that it replaces.
constexpr int kSideNameTries = 100;
// WriteFile and ReadFile move at most this much in one call.
constexpr std::size_t kMaxTransfer = 1u << 30;

// The error of a refusal: whatever was opened is not the entry named.
constexpr DWORD kRefused = ERROR_CANT_ACCESS_FILE;

// Reparse tags whose entry stays what its name says (IO_REPARSE_TAG_CLOUD to
// IO_REPARSE_TAG_CLOUD_F differ only in the bits of kCloudTagVariants).
constexpr DWORD kCloudTag = 0x9000001A;
constexpr DWORD kCloudTagVariants = 0x0000F000;
constexpr DWORD kDedupTag = 0x80000013;

bool SameText(std::wstring_view a, std::wstring_view b) noexcept {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void DropEndSeparators(std::wstring& path) {
    while (path.size() > 1 && IsPathSeparator(path.back()) && path[path.size() - 2] != L':')
        path.pop_back();
}

// The "\\?\" form of a full path with "\" only and no trailing separator (a root keeps its own).
bool ExpectedForm(std::wstring_view path, std::wstring& out) {
    std::wstring plain(path);
    for (wchar_t& c : plain) {
        if (c == L'/')
            c = L'\\';
    }
    if (!IsFullPath(plain) || HasWildcards(plain) || plain.starts_with(L"\\\\.\\"))
        return false;
    if (plain.starts_with(L"\\\\?\\"))
        out = plain;
    else if (!MakeLongPath(plain, out))
        return false;
    DropEndSeparators(out);
    return true;
}

// Calls take(name) for each name of relative (separated by "\\" or "/", one trailing separator
// allowed); false, at the first, when one of them is not an entry name.
template <typename Take> bool ForEachName(std::wstring_view relative, Take take) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !IsPathSeparator(relative[end]))
            ++end;
        const std::wstring_view name = relative.substr(start, end - start);
        if (!name.empty() || end < relative.size()) {
            if (!IsEntryName(name))
                return false;
            take(name);
        }
        start = end + 1;
    }
    return true;
}

// Splits relative into its names (views into relative); false when one of them is not an entry
// name.
bool SplitNames(std::wstring_view relative, std::vector<std::wstring_view>& names) {
    names.clear();
    return ForEachName(relative, [&](std::wstring_view name) { names.push_back(name); });
}

// The names of relative joined with "\\" in out; false, out untouched, when one of them is not an
// entry name.
bool JoinedNames(std::wstring_view relative, std::wstring& out) {
    if (!ForEachName(relative, [](std::wstring_view) {}))
        return false;
    const std::less<const wchar_t*> before;
    if (!before(relative.data(), out.data()) &&
        before(relative.data(), out.data() + out.size() + 1)) {
        const std::wstring copy(relative); // relative lies in out itself
        return JoinedNames(copy, out);
    }
    // Checked: now joined in out itself, in the room it has.
    out.clear();
    (void)ForEachName(relative, [&](std::wstring_view name) {
        if (!out.empty())
            out += L'\\';
        out += name;
    });
    return true;
}

// The path Windows reports for an open handle, in the "\\?\" form; empty when it cannot.
std::wstring FinalPath(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            DropEndSeparators(buffer);
            return buffer;
        }
        buffer.assign(length + 1, L'\0');
    }
    return {};
}

// path with every name's trailing dots and spaces dropped (a name made only of them is kept).
std::wstring WithoutTrailingDots(std::wstring_view path) {
    std::wstring out;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find(L'\\', begin);
        if (end == std::wstring_view::npos)
            end = path.size();
        std::wstring_view name = path.substr(begin, end - begin);
        const std::size_t kept = name.find_last_not_of(L". ");
        out.append(kept == std::wstring_view::npos ? name : name.substr(0, kept + 1));
        if (end < path.size())
            out += L'\\';
        begin = end + 1;
    }
    return out;
}

// A path Windows reports for a handle is path. A name that ends in a dot or a space may be
// reported without that character (Wine does so for some names; the entry is still the one named,
// since every path here is exact): such a report counts when it differs in nothing else.
bool SamePath(const std::wstring& reported, const std::wstring& path) {
    return SameText(reported, path) ||
           SameText(WithoutTrailingDots(reported), WithoutTrailingDots(path));
}

// The path of the open handle's file on its volume ("\dir\file"), from the file system itself;
// empty when it cannot be read.
std::wstring PathOnVolume(HANDLE handle) {
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size())))
        return {};
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    if (offsetof(FILE_NAME_INFO, FileName) + info->FileNameLength > buffer.size())
        return {};
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    DropEndSeparators(name);
    return name;
}

// The open handle's file is the one at path (a "\\?\" path), as Windows reports the handle's
// final path. Where it cannot report one (Wine cannot beyond MAX_PATH), the file's path on its
// volume and the volume of path's drive tell the same.
bool FinalPathMatches(HANDLE handle, const std::wstring& path) {
    const std::wstring final = FinalPath(handle);
    if (!final.empty())
        return SamePath(final, path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return false;
    // "\\?\C:\..." only: the drive names the volume.
    if (path.size() < 7 || !path.starts_with(L"\\\\?\\") || !IsDrivePrefix(path.substr(4)) ||
        path[6] != L'\\')
        return false;
    const std::wstring onVolume = PathOnVolume(handle);
    const std::wstring root = path.substr(0, 7);
    DWORD serial = 0;
    return !onVolume.empty() &&
           GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) &&
           serial == information.dwVolumeSerialNumber &&
           SamePath(root + onVolume.substr(onVolume.starts_with(L'\\') ? 1 : 0), path);
}

// What the program needs to know of an open file or folder, read from the handle alone:
// GetFileInformationByHandle (and the file's identity, FileIdInfo) also ask the volume for its
// serial number, which costs many times the rest (under Wine, a round trip to the mount manager
// for every file).
struct FileFacts {
    DWORD attributes = 0;
    DWORD links = 0;
};

bool ReadFacts(HANDLE handle, FileFacts& facts) noexcept {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.attributes = basic.FileAttributes;
    facts.links = standard.NumberOfLinks;
    return true;
}

// The path leads to the same entry when links are followed: it is what its path names either
// way, as the final path of what the path opens tells. A link that the system does not show as a
// reparse point (a dangling one, opened as itself) fails here.
bool SameEntryByPath(const std::wstring& path) {
    UniqueHandleKernel followed(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAnyShare, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return followed && FinalPathMatches(followed.Get(), path);
}

// One file or folder opened by its exact path.
struct Opened {
    UniqueHandleKernel handle;
    std::wstring path; // the "\\?\" path it was opened by and that Windows confirmed
    DWORD attributes = 0;
    DWORD links = 0;
    bool created = false;
};

// Sets the delete disposition on the handle's file or folder (a folder must be empty by then),
// with read-only, hidden and system cleared first. True when Windows took it; GetLastError tells
// why not (ERROR_DIR_NOT_EMPTY for a folder that holds something).
bool MarkForDeletion(HANDLE handle, DWORD attributes) noexcept {
    if ((attributes & kDroppedAttributes) != 0) {
        FILE_BASIC_INFO basic{}; // times left at 0: unchanged
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

// A reparse point found on the entry open as handle (attributes as read through it) keeps the
// entry's name; an entry that is none keeps it anyway.
bool KeepsItsName(HANDLE handle, DWORD attributes) noexcept {
    if (!IsReparseAttr(attributes))
        return true;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           IsReparseAttr(tag.FileAttributes) && ReparseTagKeepsName(tag.ReparseTag);
}

// Opens path, a "\\?\" path whose folder is held, without following a link; creation as for
// CreateFileW (OPEN_EXISTING or CREATE_NEW). Fails for a reparse point that may lead elsewhere
// (see ReparseTagKeepsName) and for a handle that
// Windows reports under another path than path: whatever was opened is not the entry named
// (GetLastError is then kRefused; otherwise the error of CreateFileW).
bool OpenExact(const std::wstring& path, DWORD access, DWORD share, DWORD creation, Opened& out,
               SECURITY_ATTRIBUTES* security = nullptr, DWORD newAttributes = 0) {
    out.handle.Reset(CreateFileW(path.c_str(), access, share, security, creation,
                                 kOpenFlags | newAttributes, nullptr));
    if (!out.handle)
        return false;
    out.created = creation == CREATE_NEW;
    out.path = path;
    FileFacts facts;
    if (ReadFacts(out.handle.Get(), facts) && KeepsItsName(out.handle.Get(), facts.attributes) &&
        FinalPathMatches(out.handle.Get(), path) && SameEntryByPath(path)) {
        out.attributes = facts.attributes;
        out.links = facts.links;
        return true;
    }
    // A file made by this call is nobody's: it goes again, through its own handle.
    if (out.created)
        MarkForDeletion(out.handle.Get(), 0);
    out.handle.Reset();
    SetLastError(kRefused);
    return false;
}

// The folders from a place's root down to the folder that holds its target, each held open.
struct HeldWay {
    std::vector<UniqueHandleKernel> folders;
    std::wstring folder; // the "\\?\" path of the last of them
    std::wstring target; // the "\\?\" path of the target (the root itself for an empty relative)
    HANDLE heldFolder = nullptr; // with HeldFolders: the held folder at folder (not owned)
};

} // namespace

struct HeldFolders::State {
    // Held folders by the exact path they were opened and checked by.
    std::map<std::wstring, UniqueHandleKernel> folders;
    // The last root a way started from, and its expected form (ExpectedForm): the same for
    // every entry of a list.
    std::wstring root;
    std::wstring rootForm;
    // The last way found: from root, the folder relative names (checked), held at folder by
    // handle; lastFolder empty when there is none (every held folder let go clears it).
    std::wstring lastRelative;
    std::wstring lastFolder;
    HANDLE lastHandle = nullptr;

    void LetGoOfAll() {
        folders.clear();
        lastFolder.clear();
    }
};

HeldFolders::HeldFolders() noexcept : state_(new (std::nothrow) State) {}
HeldFolders::~HeldFolders() {
    delete state_;
}
HeldFolders::HeldFolders(HeldFolders&& other) noexcept : state_(other.state_) {
    other.state_ = nullptr;
}
HeldFolders& HeldFolders::operator=(HeldFolders&& other) noexcept {
    if (this != &other) {
        delete state_;
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

namespace {

// More folders than this are not held at once: the oldest are let go (opened again when needed).
constexpr std::size_t kMaxHeldFolders = 4096;

// Lets go of the held folder at path and of every held folder below it.
void LetGo(HeldFolders::State& held, const std::wstring& path) {
    auto it = held.folders.lower_bound(path);
    while (it != held.folders.end() && it->first.starts_with(path)) {
        const std::wstring_view rest = std::wstring_view(it->first).substr(path.size());
        if (rest.empty() || rest.starts_with(L'\\')) {
            it = held.folders.erase(it);
            held.lastFolder.clear();
        } else {
            ++it;
        }
    }
}

// The ntdll calls that open an entry by its name below a folder handle, and set its delete
// disposition; null when ntdll lacks them.
struct NtFileCalls {
    using CreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                            FILE_INFORMATION_CLASS);
    CreateFile create = nullptr;
    SetInformation setInformation = nullptr;
};

const NtFileCalls& NtCalls() noexcept {
    static const NtFileCalls calls = [] {
        NtFileCalls found;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            found.create = reinterpret_cast<NtFileCalls::CreateFile>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            found.setInformation = reinterpret_cast<NtFileCalls::SetInformation>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
        }
        return found;
    }();
    return calls;
}

constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr ULONG kFileDispositionInformation = 13;

// Opens the entry name of the open folder, by that name and below that very handle, with access,
// share and options as for NtCreateFile. A reparse point met on the way is never followed: the
// open then fails (OBJ_DONT_REPARSE, which a Windows that does not know it refuses as an invalid
// attribute), so a link or junction in the entry's place is left to the checked way.
NTSTATUS OpenBelow(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                   ULONG options, UniqueHandleKernel& out) noexcept {
    const NtFileCalls& calls = NtCalls();
    if (calls.create == nullptr || name.size() > 32767)
        return kStatusNotImplemented;
    UNICODE_STRING unicode;
    unicode.Buffer = const_cast<wchar_t*>(name.data());
    unicode.Length = unicode.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE,
                               folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        calls.create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0)
        out.Reset(handle);
    return status;
}

// The last name of an exact path (what follows its last "\\").
std::wstring_view NameOf(const std::wstring& path) noexcept {
    const std::size_t last = path.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring_view(path)
                                      : std::wstring_view(path).substr(last + 1);
}

// The quick way below a held folder (OpenBelow) is not taken for the entry at target (an exact
// path): its name may be another entry's generated short name ("LONGNA~1.TXT", which only the
// final path tells apart), as any name with a "~" may.
bool QuickWayRefused(const std::wstring& target) {
    if (NameOf(target).find(L'~') != std::wstring_view::npos)
        return true;
#ifdef TOLVIK_TEST_SEAMS
    // Wine takes OBJ_DONT_REPARSE but follows a link all the same (and deletes what it leads to),
    // and shows a link to a file as no reparse point at all. The test builds refuse such a link
    // here, as Windows refuses the open: an entry that leads into another folder when followed is
    // left to the checked way.
    UniqueHandleKernel followed(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kAnyShare,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    const std::wstring final = followed ? FinalPath(followed.Get()) : std::wstring();
    if (final.empty() || !SamePath(GetFolderPart(final), GetFolderPart(target)))
        return true;
#endif
    return false;
}

// path joined with name, as MakePath joins them, in place.
void AppendName(std::wstring& path, std::wstring_view name) {
    if (!(path.size() == 2 && IsDrivePrefix(path)))
        AddEndSlash(path);
    path += name;
}

// The expected form (ExpectedForm) of a way's root; with held, the last one is kept there, as
// every entry of a list has the same root.
bool RootForm(const std::wstring& root, std::wstring& out, HeldFolders::State* held) {
    if (held != nullptr && !held->rootForm.empty() && held->root == root) {
        out = held->rootForm;
        return true;
    }
    if (!ExpectedForm(root, out))
        return false;
    if (held != nullptr) {
        held->root = root;
        held->rootForm = out;
    }
    return true;
}

// relative split at its last separator: the folder part and the last name.
std::pair<std::wstring_view, std::wstring_view> SplitLast(std::wstring_view relative) noexcept {
    const std::size_t separator = relative.find_last_of(L"\\/");
    if (separator == std::wstring_view::npos)
        return {{}, relative};
    return {relative.substr(0, separator), relative.substr(separator + 1)};
}

// Keeps the way just found for the next entry of the same folder.
void RememberWay(HeldFolders::State& held, const Place& place, const HeldWay& way) {
    const auto [folder, name] = SplitLast(place.relative);
    if (way.heldFolder == nullptr || !IsEntryName(name)) {
        held.lastFolder.clear();
        return;
    }
    held.lastRelative = folder;
    held.lastFolder = way.folder;
    held.lastHandle = way.heldFolder;
}

// The way of the last entry, when this one (from the same root) lies in the same folder: the
// folders on the way were checked for that entry, and only its own name is left to check.
bool SameWayAsLast(const Place& place, HeldWay& way, const HeldFolders::State& held) {
    if (held.lastFolder.empty() || place.root != held.root)
        return false;
    const auto [folder, name] = SplitLast(place.relative);
    if (folder != held.lastRelative || !IsEntryName(name))
        return false;
    way.folders.clear();
    way.folder = held.lastFolder;
    way.heldFolder = held.lastHandle;
    way.target.reserve(held.lastFolder.size() + 1 + name.size());
    way.target = held.lastFolder;
    AppendName(way.target, name);
    return true;
}

// Opens and holds every folder from the root down to the one holding the target. False when the
// root is not a full path, a name is not an entry name, or a folder on the way is missing
// (GetLastError ERROR_PATH_NOT_FOUND), a link, or resolves elsewhere, or the root of a place that
// must be the user's is not (kRefused). With held, the folders are taken from there when it holds
// them already, and left there (way.folders then stays empty); a root that must be the user's is
// always opened and judged anew.
bool OpenWay(const Place& place, HeldWay& way, HeldFolders::State* held = nullptr) {
    if (place.rootOwnedByUser)
        held = nullptr;
    if (held != nullptr && SameWayAsLast(place, way, *held))
        return true;
    std::vector<std::wstring_view> names;
    std::wstring path;
    if (!RootForm(place.root, path, held) || !SplitNames(place.relative, names) ||
        (place.rootOwnedByUser && names.empty())) {
        SetLastError(kRefused);
        return false;
    }
    way.folders.clear();
    way.folder.clear();
    way.heldFolder = nullptr;
    if (held != nullptr && !names.empty()) {
        // Mostly the folder that holds the target is held already, and with it the whole way.
        std::wstring& folder = way.folder;
        folder = path;
        for (std::size_t i = 0; i + 1 < names.size(); ++i)
            AppendName(folder, names[i]);
        if (const auto found = held->folders.find(folder); found != held->folders.end()) {
            way.heldFolder = found->second.Get();
            way.target.reserve(folder.size() + 1 + names.back().size());
            way.target = folder;
            AppendName(way.target, names.back());
            RememberWay(*held, place, way);
            return true;
        }
        folder.clear();
    }
    for (const std::wstring_view name : names) {
        if (held != nullptr && held->folders.contains(path)) {
            way.folder = path;
            path = MakePath(path, name);
            continue;
        }
        // Below a held folder, the next one is opened below its handle as the quick way does: as
        // a folder, by its exact name, through no reparse point.
        if (held != nullptr && !way.folder.empty() && !QuickWayRefused(path)) {
            const auto parent = held->folders.find(way.folder);
            UniqueHandleKernel below;
            if (parent != held->folders.end() &&
                OpenBelow(parent->second.Get(), NameOf(path), kHeldFolderAccess, kHoldShare,
                          FILE_DIRECTORY_FILE, below) >= 0) {
                if (held->folders.size() >= kMaxHeldFolders)
                    held->LetGoOfAll();
                held->folders.emplace(path, std::move(below));
                way.folder = path;
                path = MakePath(path, name);
                continue;
            }
        }
        Opened folder;
        // The root of a user's folder outside the profile is read for its owner through the very
        // handle that holds it for the operation.
        const bool judgeOwner = place.rootOwnedByUser && way.folders.empty();
        const DWORD access = judgeOwner ? (kHeldFolderAccess | READ_CONTROL) : kHeldFolderAccess;
        if (!OpenExact(path, access, kHoldShare, OPEN_EXISTING, folder)) {
            const DWORD error = GetLastError();
            SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                             ? ERROR_PATH_NOT_FOUND
                             : kRefused);
            return false;
        }
        if (!IsDirAttr(folder.attributes) ||
            (judgeOwner && !OwnedByTokenUser(folder.handle.Get(), path))) {
            SetLastError(kRefused);
            return false;
        }
        if (held != nullptr) {
            if (held->folders.size() >= kMaxHeldFolders)
                held->LetGoOfAll();
            held->folders.emplace(path, std::move(folder.handle));
        } else {
            way.folders.push_back(std::move(folder.handle));
        }
        way.folder = path;
        path = MakePath(path, name);
    }
    // With no names the root itself is the target; what holds it is trusted as it stands.
    way.target = path;
    if (held != nullptr && !way.folder.empty()) {
        if (const auto found = held->folders.find(way.folder); found != held->folders.end())
            way.heldFolder = found->second.Get();
        RememberWay(*held, place, way);
    }
    return true;
}

// The installation's folder lies at or below target (both final, exact paths). An installation
// without a folder is never known not to be held.
bool HoldsInstallation(const std::wstring& target, const Installation& installation) {
    return installation.exactFolder.empty() || IsSameOrBelow(installation.exactFolder, target);
}

// Opens the target of a place (its way held in way) for access; see OpenExact.
bool OpenTarget(const Place& place, HeldWay& way, DWORD access, DWORD share, DWORD creation,
                Opened& out) {
    return OpenWay(place, way) && OpenExact(way.target, access, share, creation, out);
}

// One entry of a folder as its handle lists it.
struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
    DWORD reparseTag = 0; // with FILE_ATTRIBUTE_REPARSE_POINT only
};

// An entry as listed may be acted on: it is no reparse point, or one that keeps its name. Acting
// on it still opens it by its exact path (OpenExact), which reads the tag again.
bool ListedKeepsItsName(const FolderEntry& entry) noexcept {
    return !IsReparseAttr(entry.attributes) || ReparseTagKeepsName(entry.reparseTag);
}

// The entries of an open folder ("." and ".." left out), read through its own handle from the
// start. False when it cannot be listed whole.
bool ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::vector<unsigned char> buffer(64 * 1024);
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
         kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        for (std::size_t offset = 0;;) {
            const auto* info =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            if (offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + info->FileNameLength >
                buffer.size())
                return false;
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // For a reparse point the field of the extended attributes' size holds its tag.
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name), info->FileAttributes,
                                   IsReparseAttr(info->FileAttributes) ? info->EaSize : 0});
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
            if (offset + sizeof(FILE_ID_BOTH_DIR_INFO) > buffer.size())
                return false;
        }
    }
}

// No link or junction anywhere in the open folder at path (a "\\?\" path), and every folder
// could be opened as itself and listed.
bool TreeIsPlain(HANDLE folder, const std::wstring& path, int depth) {
    std::vector<FolderEntry> entries;
    if (depth > kMaxTreeDepth || !ListFolder(folder, entries))
        return false;
    for (const FolderEntry& entry : entries) {
        if (!ListedKeepsItsName(entry))
            return false;
        if (!IsDirAttr(entry.attributes))
            continue;
        Opened child;
        const std::wstring childPath = MakePath(path, entry.name);
        if (!OpenExact(childPath, kHeldFolderAccess, kAnyShare, OPEN_EXISTING, child) ||
            !IsDirAttr(child.attributes) || !TreeIsPlain(child.handle.Get(), childPath, depth + 1))
            return false;
    }
    return true;
}

// Deletes what the open folder at path holds, deepest first. Each entry is opened by its exact
// path and deleted through that handle; one that is, or has become, a link stays.
void DeleteContents(HANDLE folder, const std::wstring& path, int depth) {
    std::vector<FolderEntry> entries;
    if (depth > kMaxTreeDepth || !ListFolder(folder, entries))
        return;
    for (const FolderEntry& entry : entries) {
        if (!ListedKeepsItsName(entry))
            continue;
        const std::wstring childPath = MakePath(path, entry.name);
        Opened child;
        if (IsDirAttr(entry.attributes)) {
            if (!OpenExact(childPath, kDeleteAccess | FILE_LIST_DIRECTORY, kHoldShare,
                           OPEN_EXISTING, child) ||
                !IsDirAttr(child.attributes))
                continue;
            DeleteContents(child.handle.Get(), childPath, depth + 1);
        } else if (!OpenExact(childPath, kDeleteAccess, kAnyShare, OPEN_EXISTING, child) ||
                   IsDirAttr(child.attributes)) {
            continue;
        }
        (void)MarkForDeletion(child.handle.Get(), child.attributes);
    }
}

// Something has the name path, if only a link that leads nowhere.
bool NameTaken(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    UniqueFindHandle search(
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    return search.Valid() || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Writes all of contents at the handle's position.
bool WriteAll(HANDLE handle, std::string_view contents) {
    while (!contents.empty()) {
        const DWORD block = static_cast<DWORD>(std::min(contents.size(), kMaxTransfer));
        DWORD written = 0;
        if (!WriteFile(handle, contents.data(), block, &written, nullptr) || written == 0)
            return false;
        contents.remove_prefix(written);
    }
    return true;
}

// Gives the file open as handle (with DELETE access) the name target, an exact path in the same
// held folder; an existing file of that name is replaced only with replace.
bool RenameByHandle(HANDLE handle, const std::wstring& target, bool replace) {
    // The rename takes the system's own form of the path: "\??\" instead of "\\?\".
    if (!target.starts_with(L"\\\\?\\")) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring name = L"\\??\\" + target.substr(4);
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                                      sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, name.data(), bytes);
    return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

// The parts of a file's security descriptor that a file replacing it takes over, read through
// its handle (opened with READ_CONTROL). Either part may be missing.
struct KeptSecurity {
    UniqueLocalMem accessAndGroup; // a descriptor with the group and the access list
    UniqueLocalMem ownerDescriptor;
    PSID owner = nullptr; // inside ownerDescriptor
};

void ReadKeptSecurity(HANDLE file, KeptSecurity& kept) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT,
                        GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS)
        kept.accessAndGroup.Reset(descriptor);
    descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &kept.owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS)
        kept.ownerDescriptor.Reset(descriptor);
    else
        kept.owner = nullptr;
}

// Every name of an exact "\\?\" path below its root ("\\?\C:\", "\\?\UNC\server\share\") is an
// entry name: no "." or "..", which the exact form would not resolve and a comparison of paths
// would misread.
bool HasOnlyEntryNames(const std::wstring& exact) {
    std::size_t rootEnd = 0;
    if (exact.starts_with(L"\\\\?\\UNC\\")) {
        const std::size_t server = exact.find(L'\\', 8);
        rootEnd = server == std::wstring::npos ? server : exact.find(L'\\', server + 1);
    } else if (exact.size() >= 7 && IsDrivePrefix(std::wstring_view(exact).substr(4)) &&
               exact[6] == L'\\') {
        rootEnd = 6;
    } else {
        return false;
    }
    if (rootEnd == std::wstring::npos)
        return false;
    const std::wstring_view below = std::wstring_view(exact).substr(rootEnd + 1);
    std::vector<std::wstring_view> names;
    return SplitNames(below, names);
}

// The machine's own folders, which no user's folder may lie in: the Windows folder, Program Files
// (both views) and ProgramData, each an exact path. False when the Windows folder, Program Files
// or ProgramData cannot be named: then nothing is known not to lie in them.
bool MachineFolders(std::vector<std::wstring>& out) {
    out.clear();
    std::wstring exact;
    if (!ExpectedForm(GetWindowsFolder(), exact))
        return false;
    out.push_back(exact);
    const std::pair<int, bool> known[] = {
        {CSIDL_PROGRAM_FILES, true}, {CSIDL_PROGRAM_FILESX86, false}, {CSIDL_COMMON_APPDATA, true}};
    for (const auto& [csidl, required] : known) {
        wchar_t buffer[MAX_PATH] = {};
        if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK) {
            buffer[MAX_PATH - 1] = L'\0';
            if (ExpectedForm(buffer, exact)) {
                out.push_back(exact);
                continue;
            }
        }
        if (required)
            return false;
    }
    return true;
}

// The exact path lies in one of the machine's own folders, or they cannot be named.
bool InMachineFolder(const std::wstring& exact) {
    std::vector<std::wstring> machine;
    if (!MachineFolders(machine))
        return true;
    return std::any_of(machine.begin(), machine.end(),
                       [&](const std::wstring& folder) { return IsSameOrBelow(exact, folder); });
}

} // namespace

bool IsEntryName(std::wstring_view name) noexcept {
    if (name.empty() || name.find_first_not_of(L". ") == std::wstring_view::npos)
        return false;
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    }
    return true;
}

bool ReparseTagKeepsName(DWORD tag) noexcept {
    return (tag & ~kCloudTagVariants) == kCloudTag || tag == kDedupTag;
}

std::wstring UserProfileFolder() {
    try {
        UniqueHandleKernel token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
            return {};
        DWORD size = 0;
        SystemGetUserProfileDirectory(token.Get(), nullptr, &size);
        if (size == 0)
            return {};
        std::wstring folder(size, L'\0');
        if (!SystemGetUserProfileDirectory(token.Get(), folder.data(), &size))
            return {};
        folder.resize(folder.find(L'\0') == std::wstring::npos ? folder.size()
                                                               : folder.find(L'\0'));
        DropEndSeparators(folder);
        return IsFullPath(folder) ? folder : std::wstring();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool UserPlace(const std::wstring& path, Place& out) {
    const std::wstring profile = UserProfileFolder();
    if (profile.empty() || !IsFullPath(path) || HasWildcards(path) || !IsSameOrBelow(path, profile))
        return false;
    std::wstring_view relative = std::wstring_view(path).substr(profile.size());
    while (!relative.empty() && IsPathSeparator(relative.front()))
        relative.remove_prefix(1);
    while (!relative.empty() && IsPathSeparator(relative.back()))
        relative.remove_suffix(1);
    std::wstring joined;
    if (relative.empty() || !JoinedNames(relative, joined))
        return false;
    out.root = profile;
    out.relative = std::move(joined);
    return true;
}

bool UserKnownFolderPlace(const std::wstring& folder, const Installation& installation,
                          std::wstring_view relative, Place& out) {
    try {
        std::wstring exact;
        std::wstring names;
        if (!IsFullPath(folder) || HasWildcards(folder) || !ExpectedForm(folder, exact) ||
            !HasOnlyEntryNames(exact) || !JoinedNames(relative, names) || names.empty() ||
            HoldsInstallation(exact, installation) || InMachineFolder(exact))
            return false;
        const std::wstring profile = UserProfileFolder();
        if (!profile.empty() && IsSameOrBelow(folder, profile))
            return UserPlace(MakePath(folder, names), out);
        // Outside the profile: the folder must be the user's own, as it says itself, and be where
        // its name says (its final path, no link on the way or in its place).
        Opened opened;
        if (!OpenExact(exact, FILE_READ_ATTRIBUTES | READ_CONTROL, kAnyShare, OPEN_EXISTING,
                       opened) ||
            !IsDirAttr(opened.attributes) || !OwnedByTokenUser(opened.handle.Get(), exact))
            return false;
        std::wstring root = folder;
        DropEndSeparators(root);
        out.root = std::move(root);
        out.relative = std::move(names);
        out.rootOwnedByUser = true;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool AllUsersPlace(int csidl, std::wstring_view relative, Place& out) {
    if (csidl != CSIDL_COMMON_DESKTOPDIRECTORY && csidl != CSIDL_COMMON_STARTMENU &&
        csidl != CSIDL_COMMON_PROGRAMS)
        return false;
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return false;
    buffer[MAX_PATH - 1] = L'\0';
    std::wstring root = buffer;
    std::wstring joined;
    if (!IsFullPath(root) || !JoinedNames(relative, joined))
        return false;
    out.root = std::move(root);
    out.relative = std::move(joined);
    return true;
}

bool InstallationPlace(const Installation& installation, std::wstring_view relative, Place& out) {
    if (installation.exactFolder.empty() || !JoinedNames(relative, out.relative))
        return false;
    out.root.assign(installation.exactFolder);
    DropEndSeparators(out.root);
    return true;
}

Place PlaceBelow(const Place& place, std::wstring_view name) {
    return {place.root, MakePath(place.relative, name), place.rootOwnedByUser};
}

std::wstring ExactPlacePath(const Place& place) {
    std::wstring path;
    std::wstring joined;
    if (!ExpectedForm(place.root, path) || !JoinedNames(place.relative, joined))
        return {};
    return joined.empty() ? path : MakePath(path, joined);
}

bool PlaceIsFile(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened file;
        return OpenTarget(place, way, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, file) &&
               !IsDirAttr(file.attributes) && file.links == 1;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReadPlainFile(const std::wstring& path, std::size_t limit, std::string& bytes) noexcept {
    bytes.clear();
    try {
        std::wstring exact;
        Opened file;
        if (!ExpectedForm(path, exact) ||
            !OpenExact(exact, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file) ||
            IsDirAttr(file.attributes) || file.links != 1)
            return false;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.handle.Get(), &size) || size.QuadPart < 0 ||
            static_cast<unsigned long long>(size.QuadPart) > limit)
            return false;
        std::string contents(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t done = 0;
        while (done < contents.size()) {
            const DWORD block = static_cast<DWORD>(std::min(contents.size() - done, kMaxTransfer));
            DWORD read = 0;
            if (!ReadFile(file.handle.Get(), contents.data() + done, block, &read, nullptr) ||
                read == 0)
                return false;
            done += read;
        }
        bytes = std::move(contents);
        return true;
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
}

bool CreatePlaceFolder(const Place& place, const Installation& installation) noexcept {
    try {
        HeldWay way;
        if (place.relative.empty() || !OpenWay(place, way) ||
            HoldsInstallation(way.target, installation))
            return false;
        // The folder that receives it is held: the new folder lands there or nowhere.
        CreateDirectoryW(way.target.c_str(), nullptr);
        Opened folder;
        return OpenExact(way.target, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, folder) &&
               IsDirAttr(folder.attributes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

DWORD CreateNewPlaceFolder(const Place& place, PSECURITY_DESCRIPTOR descriptor) noexcept {
    try {
        HeldWay way;
        if (place.relative.empty())
            return kRefused;
        if (!OpenWay(place, way))
            return GetLastError();
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
        // CreateDirectoryW fails on any existing name, so nothing that is there is ever taken over.
        if (!CreateDirectoryW(way.target.c_str(), descriptor ? &attributes : nullptr))
            return GetLastError();
        Opened folder;
        if (!OpenExact(way.target, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, folder) ||
            !IsDirAttr(folder.attributes))
            return kRefused;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool RewritePlaceFile(const Place& place,
                      const std::function<bool(std::string& contents)>& update) noexcept {
    try {
        constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
        HeldWay way;
        Opened file;
        if (place.relative.empty() || !OpenWay(place, way))
            return false;
        if (!OpenExact(way.target, kAccess, FILE_SHARE_READ, OPEN_EXISTING, file)) {
            // Only a name that holds nothing at all is made anew; CREATE_NEW also refuses a link
            // that leads nowhere.
            if (GetLastError() != ERROR_FILE_NOT_FOUND ||
                !OpenExact(way.target, kAccess, FILE_SHARE_READ, CREATE_NEW, file))
                return false;
        }
        // Another name of the file would change with it, wherever it lies.
        if (IsDirAttr(file.attributes) || file.links != 1)
            return false;
        std::string contents;
        LARGE_INTEGER size{};
        if (!file.created) {
            if (!GetFileSizeEx(file.handle.Get(), &size) || size.QuadPart < 0 ||
                static_cast<unsigned long long>(size.QuadPart) > kMaxRewriteBytes)
                return false;
            contents.resize(static_cast<std::size_t>(size.QuadPart));
            DWORD read = 0;
            if (!contents.empty() &&
                (!ReadFile(file.handle.Get(), contents.data(), static_cast<DWORD>(contents.size()),
                           &read, nullptr) ||
                 read != contents.size()))
                return false;
        }
        bool written = false;
        if (update(contents)) {
            LARGE_INTEGER start{};
            written = SetFilePointerEx(file.handle.Get(), start, nullptr, FILE_BEGIN) &&
                      WriteAll(file.handle.Get(), contents) && SetEndOfFile(file.handle.Get());
        }
        if (!written && file.created)
            (void)MarkForDeletion(file.handle.Get(), 0);
        return written;
    } catch (...) {
        return false;
    }
}

bool WritePlaceFile(const Place& place, std::string_view contents) noexcept {
    return RewritePlaceFile(place, [contents](std::string& bytes) {
        bytes.assign(contents);
        return true;
    });
}

bool WriteNewPlaceFile(const Place& place, std::string_view contents,
                       PSECURITY_DESCRIPTOR descriptor) noexcept {
    try {
        HeldWay way;
        Opened file;
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
        if (place.relative.empty() || !OpenWay(place, way) ||
            !OpenExact(way.target, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, CREATE_NEW,
                       file, descriptor ? &attributes : nullptr))
            return false;
        if (WriteAll(file.handle.Get(), contents) && FlushFileBuffers(file.handle.Get()))
            return true;
        const DWORD error = GetLastError();
        (void)MarkForDeletion(file.handle.Get(), 0);
        SetLastError(error);
        return false;
    } catch (...) {
        return false;
    }
}

bool ReplacePlaceFile(const Place& place, std::string_view contents) noexcept {
    try {
        HeldWay way;
        if (place.relative.empty() || !OpenWay(place, way))
            return false;
        // The file to replace: looked at, and its security read, through its own handle.
        Opened old;
        KeptSecurity security;
        DWORD keptAttributes = 0;
        const bool oldThere = OpenExact(way.target, FILE_READ_ATTRIBUTES | READ_CONTROL, kAnyShare,
                                        OPEN_EXISTING, old);
        if (!oldThere && (GetLastError() != ERROR_FILE_NOT_FOUND || NameTaken(way.target)))
            return false;
        if (oldThere) {
            if (IsDirAttr(old.attributes) || old.links != 1 ||
                (old.attributes & FILE_ATTRIBUTE_READONLY) != 0)
                return false;
            keptAttributes = old.attributes & kKeptAttributes;
            ReadKeptSecurity(old.handle.Get(), security);
            // A file with an open handle cannot be replaced, this one's included.
            old.handle.Reset();
        }

        // The new contents go to a new file beside it first.
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = security.accessAndGroup.Get();
        attributes.bInheritHandle = FALSE;
        const std::wstring base =
            way.target + L".~" + std::to_wstring(GetCurrentProcessId()) + L"-";
        Opened side;
        bool made = false;
        for (int attempt = 0; attempt < kSideNameTries && !made; ++attempt) {
            const std::wstring name = base + std::to_wstring(attempt) + L".tmp";
            made = OpenExact(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | WRITE_OWNER, 0,
                             CREATE_NEW, side, security.accessAndGroup ? &attributes : nullptr,
                             keptAttributes);
            if (!made && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        if (!made)
            return false;
        if (security.owner != nullptr)
            SetSecurityInfo(side.handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                            security.owner, nullptr, nullptr, nullptr);
        if (WriteAll(side.handle.Get(), contents) && FlushFileBuffers(side.handle.Get()) &&
            RenameByHandle(side.handle.Get(), way.target, oldThere))
            return true;
        // When the old file has gone meanwhile, the new one is the only copy left: it stays.
        const bool oldGone = GetFileAttributesW(way.target.c_str()) == INVALID_FILE_ATTRIBUTES &&
                             GetLastError() == ERROR_FILE_NOT_FOUND;
        if (!oldGone)
            (void)MarkForDeletion(side.handle.Get(), 0);
        return false;
    } catch (...) {
        return false;
    }
}

bool RenamePlaceFile(const Place& place, std::wstring_view newName) noexcept {
    try {
        HeldWay way;
        Opened file;
        if (place.relative.empty() || !IsEntryName(newName) ||
            !OpenTarget(place, way, kDeleteAccess, kAnyShare, OPEN_EXISTING, file) ||
            IsDirAttr(file.attributes))
            return false;
        // Nothing that has the name is replaced, not even a link that leads nowhere.
        const std::wstring target = MakePath(way.folder, newName);
        return !NameTaken(target) && RenameByHandle(file.handle.Get(), target, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ScheduleDeletionAtRestart(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened target;
        // Looked at only: a file in use cannot be opened for more, and needs no more.
        if (!OpenTarget(place, way, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, target))
            return false;
        return MoveFileExW(way.target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DeletePlaceFile(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened file;
        if (place.relative.empty() ||
            !OpenTarget(place, way, kDeleteAccess, kAnyShare, OPEN_EXISTING, file) ||
            IsDirAttr(file.attributes))
            return false;
        return MarkForDeletion(file.handle.Get(), file.attributes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

// The quick way to remove the entry name of a held folder, which the deletion passes take for
// nearly every entry: one open below the folder's handle, as the entry itself. The folder was
// checked when it was opened and is held so that it stays what was checked, and the open names
// the entry exactly, so what goes is the entry of that folder named name, and nothing else:
//   - a file is opened to be deleted when it is closed, as one call per file would;
//   - a folder is opened and given the delete disposition, which Windows refuses while it holds
//     anything.
// Nothing was changed when this gives no answer (a read-only or hidden entry, one in use, a
// link, a missing one, a name that may be another entry's short name): the checked way, which
// tells those apart, takes over.
//
// The file: folderThere tells, when there is no answer, that a folder is there instead.
std::optional<Removal> RemoveFileBelowHeldFolder(HANDLE folder, const std::wstring& target,
                                                 bool& folderThere) noexcept {
    folderThere = false;
    if (QuickWayRefused(target))
        return std::nullopt;
    UniqueHandleKernel entry;
    const NTSTATUS status = OpenBelow(folder, NameOf(target), DELETE, kAnyShare,
                                      FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, entry);
    if (status >= 0)
        return Removal::Removed; // deleted as the handle closes
    folderThere = status == kStatusFileIsADirectory;
    return std::nullopt;
}

// The folder, once this program holds nothing in it (LetGo).
std::optional<Removal> RemoveFolderBelowHeldFolder(HANDLE folder,
                                                   const std::wstring& target) noexcept {
    if (QuickWayRefused(target))
        return std::nullopt;
    UniqueHandleKernel entry;
    NTSTATUS status =
        OpenBelow(folder, NameOf(target), DELETE, kAnyShare, FILE_DIRECTORY_FILE, entry);
    if (status < 0)
        return std::nullopt;
    IO_STATUS_BLOCK io{};
    FILE_DISPOSITION_INFO disposition{TRUE};
    status = NtCalls().setInformation == nullptr
                 ? kStatusNotImplemented
                 : NtCalls().setInformation(
                       entry.Get(), &io, &disposition, sizeof disposition,
                       static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformation));
    if (status >= 0)
        return Removal::Removed;
    if (status == kStatusDirectoryNotEmpty)
        return Removal::NotEmpty;
    return std::nullopt;
}

Removal RemoveEntry(const Place& place, HeldFolders::State* held) {
    HeldWay way;
    if (place.relative.empty())
        return Removal::Refused;
    if (!OpenWay(place, way, held))
        return GetLastError() == ERROR_PATH_NOT_FOUND ? Removal::Missing : Removal::Refused;
    if (held != nullptr) {
        // A folder held for the entries below it is known to be a folder: no file is looked for
        // in its place.
        bool folderThere = way.heldFolder != nullptr && held->folders.contains(way.target);
        if (way.heldFolder != nullptr && !folderThere) {
            if (const std::optional<Removal> removed =
                    RemoveFileBelowHeldFolder(way.heldFolder, way.target, folderThere))
                return *removed;
        }
        // A folder cannot go while this program holds it. (The folder that holds it stays held:
        // way.heldFolder is still good.)
        LetGo(*held, way.target);
        if (folderThere) {
            if (const std::optional<Removal> removed =
                    RemoveFolderBelowHeldFolder(way.heldFolder, way.target))
                return *removed;
        }
    }
    Opened entry;
    if (!OpenExact(way.target, kDeleteAccess, kAnyShare, OPEN_EXISTING, entry)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Removal::Missing;
        if (error == kRefused)
            return Removal::Refused;
        // Open elsewhere without delete sharing: it is in use if it is a plain file.
        Opened looked;
        return OpenExact(way.target, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, looked) &&
                       !IsDirAttr(looked.attributes)
                   ? Removal::InUse
                   : Removal::Refused;
    }
    if (MarkForDeletion(entry.handle.Get(), entry.attributes))
        return Removal::Removed;
    // A folder that cannot go yet (not empty, or in use) is tried again later; a file that
    // cannot go is in use (a running program).
    return IsDirAttr(entry.attributes) ? Removal::NotEmpty : Removal::InUse;
}

} // namespace

Removal RemovePlaceEntry(const Place& place) noexcept {
    try {
        return RemoveEntry(place, nullptr);
    } catch (const std::bad_alloc&) {
        return Removal::Refused;
    }
}

Removal RemovePlaceEntry(const Place& place, HeldFolders& held) noexcept {
    try {
        return RemoveEntry(place, held.state_);
    } catch (const std::bad_alloc&) {
        return Removal::Refused;
    }
}

bool DeleteEmptyPlaceFolderIf(const Place& place,
                              const std::function<bool(HANDLE folder)>& accept) noexcept {
    try {
        HeldWay way;
        Opened folder;
        if (place.relative.empty() ||
            !OpenTarget(place, way, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kHoldShare,
                        OPEN_EXISTING, folder) ||
            !IsDirAttr(folder.attributes) || !accept(folder.handle.Get()))
            return false;
        // Removes the very folder the handle holds, and only while it is empty.
        return MarkForDeletion(folder.handle.Get(), 0);
    } catch (...) {
        return false;
    }
}

bool DeletePlaceTree(const Place& place, const Installation& installation) noexcept {
    try {
        HeldWay way;
        Opened folder;
        if (place.relative.empty() || !OpenWay(place, way) ||
            HoldsInstallation(way.target, installation) ||
            !OpenExact(way.target, kDeleteAccess | FILE_LIST_DIRECTORY, kHoldShare, OPEN_EXISTING,
                       folder) ||
            !IsDirAttr(folder.attributes) || !TreeIsPlain(folder.handle.Get(), folder.path, 0))
            return false;
        DeleteContents(folder.handle.Get(), folder.path, 0);
        if (!MarkForDeletion(folder.handle.Get(), folder.attributes))
            return false;
        folder.handle.Reset();
        return GetFileAttributesW(way.target.c_str()) == INVALID_FILE_ATTRIBUTES;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void DeleteFilesInPlace(const Place& place, const Installation& installation) noexcept {
    try {
        HeldWay way;
        Opened folder;
        if (!OpenWay(place, way) || HoldsInstallation(way.target, installation) ||
            !OpenExact(way.target, kHeldFolderAccess, kHoldShare, OPEN_EXISTING, folder) ||
            !IsDirAttr(folder.attributes))
            return;
        std::vector<FolderEntry> entries;
        if (!ListFolder(folder.handle.Get(), entries))
            return;
        for (const FolderEntry& entry : entries) {
            if (IsDirAttr(entry.attributes) || !ListedKeepsItsName(entry))
                continue;
            Opened file;
            if (OpenExact(MakePath(folder.path, entry.name), kDeleteAccess, kAnyShare,
                          OPEN_EXISTING, file) &&
                !IsDirAttr(file.attributes))
                (void)MarkForDeletion(file.handle.Get(), file.attributes);
        }
    } catch (const std::bad_alloc&) {
    }
}

} // namespace tolvik
