#include "files/user_places.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "support/handles.h"

#include <userenv.h>

#include <cstddef>
#include <new>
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
    if (!IsFullPath(plain) || HasWildcards(plain))
        return false;
    if (plain.starts_with(L"\\\\?\\"))
        out = plain;
    else if (!MakeLongPath(plain, out))
        return false;
    DropEndSeparators(out);
    return true;
}

// One name of a file or folder that can only be that entry of the folder it is looked for in:
// not "." or "..", no separator, drive or stream, wildcard or control character, and no trailing
// dot or space, which Windows would drop. Unlike IsPlainName it admits ".." inside a name
// ("_.._Help.lnk" is one entry): the names here come from known folders and link texts, and
// nothing else about them is trusted either.
bool IsEntryName(std::wstring_view name) noexcept {
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    }
    return name.back() != L'.' && name.back() != L' ';
}

// Splits relative into its names; false when one of them is not an entry name.
bool SplitNames(std::wstring_view relative, std::vector<std::wstring>& names) {
    names.clear();
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !IsPathSeparator(relative[end]))
            ++end;
        const std::wstring_view name = relative.substr(start, end - start);
        if (!name.empty() || end < relative.size()) {
            if (!IsEntryName(name))
                return false;
            names.emplace_back(name);
        }
        start = end + 1;
    }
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

// One file or folder opened by its exact path.
struct Opened {
    UniqueHandleKernel handle;
    std::wstring path; // the "\\?\" path it was opened by and that Windows confirmed
    DWORD attributes = 0;
    bool created = false;
};

// Sets the delete disposition on the handle's file or folder (a folder must be empty by then),
// with read-only, hidden and system cleared first. True when Windows took it.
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

// Opens path, a "\\?\" path whose folder is held, without following a link; creation as for
// CreateFileW (OPEN_EXISTING or CREATE_NEW). Fails for a reparse point and for a handle that
// Windows reports under another path than path: whatever was opened is not the entry named.
bool OpenExact(const std::wstring& path, DWORD access, DWORD share, DWORD creation, Opened& out) {
    out.handle.Reset(
        CreateFileW(path.c_str(), access, share, nullptr, creation, kOpenFlags, nullptr));
    if (!out.handle)
        return false;
    out.created = creation == CREATE_NEW;
    out.path = path;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(out.handle.Get(), &information) &&
        !IsReparseAttr(information.dwFileAttributes) &&
        SameText(FinalPath(out.handle.Get()), path)) {
        out.attributes = information.dwFileAttributes;
        return true;
    }
    // A file made by this call is nobody's: it goes again, through its own handle.
    if (out.created)
        MarkForDeletion(out.handle.Get(), 0);
    out.handle.Reset();
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
}

// The folders from a place's root down to the folder that holds its target, each held open.
struct HeldWay {
    std::vector<UniqueHandleKernel> folders;
    std::wstring folder; // the "\\?\" path of the last of them
    std::wstring target; // the "\\?\" path of the target (the root itself for an empty relative)
};

// Opens and holds every folder from the root down to the one holding the target. False when the
// root is not a full path, a name is not plain, or a folder on the way is missing, a link, or
// resolves elsewhere.
bool OpenWay(const Place& place, HeldWay& way) {
    std::vector<std::wstring> names;
    std::wstring path;
    if (!ExpectedForm(place.root, path) || !SplitNames(place.relative, names))
        return false;
    way.folders.clear();
    if (names.empty()) {
        // The root itself is the target; what holds it is trusted as it stands.
        way.target = path;
        way.folder.clear();
        return true;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        Opened folder;
        if (!OpenExact(path, kHeldFolderAccess, kHoldShare, OPEN_EXISTING, folder) ||
            !IsDirAttr(folder.attributes))
            return false;
        way.folders.push_back(std::move(folder.handle));
        way.folder = path;
        path = MakePath(path, names[i]);
    }
    way.target = path;
    return true;
}

// The folder the program runs from, as Windows resolves it, and as it was named.
bool HoldsProgramFolder(const std::wstring& target) {
    const std::wstring named = GetFolderPart(GetModulePath());
    if (named.empty())
        return true; // unknown: anything might hold it
    std::wstring longNamed;
    if (!ExpectedForm(named, longNamed))
        return true;
    UniqueHandleKernel folder(CreateFileW(longNamed.c_str(), FILE_READ_ATTRIBUTES, kAnyShare,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    const std::wstring resolved = folder ? FinalPath(folder.Get()) : std::wstring();
    return IsSameOrBelow(longNamed, target) ||
           (!resolved.empty() && IsSameOrBelow(resolved, target));
}

// Opens the target of a place (its way held in way) for access; see OpenExact.
bool OpenTarget(const Place& place, HeldWay& way, DWORD access, DWORD share, DWORD creation,
                Opened& out) {
    if (!OpenWay(place, way) || HoldsProgramFolder(way.target))
        return false;
    return OpenExact(way.target, access, share, creation, out);
}

// One entry of a folder as its handle lists it.
struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
};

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
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name), info->FileAttributes});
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
        if (IsReparseAttr(entry.attributes))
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
        if (IsReparseAttr(entry.attributes))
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

} // namespace

std::wstring UserProfileFolder() {
    try {
        UniqueHandleKernel token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
            return {};
        DWORD size = 0;
        GetUserProfileDirectoryW(token.Get(), nullptr, &size);
        if (size == 0)
            return {};
        std::wstring folder(size, L'\0');
        if (!GetUserProfileDirectoryW(token.Get(), folder.data(), &size))
            return {};
        folder.resize(folder.find(L'\0') == std::wstring::npos ? folder.size()
                                                               : folder.find(L'\0'));
        DropEndSeparators(folder);
        return IsFullPath(folder) ? folder : std::wstring();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool PlaceInProfile(const std::wstring& path, Place& out) {
    const std::wstring profile = UserProfileFolder();
    if (profile.empty() || !IsFullPath(path) || HasWildcards(path) || !IsSameOrBelow(path, profile))
        return false;
    std::wstring_view relative = std::wstring_view(path).substr(profile.size());
    while (!relative.empty() && IsPathSeparator(relative.front()))
        relative.remove_prefix(1);
    while (!relative.empty() && IsPathSeparator(relative.back()))
        relative.remove_suffix(1);
    std::vector<std::wstring> names;
    if (relative.empty() || !SplitNames(relative, names))
        return false;
    out.root = profile;
    out.relative.clear();
    for (const std::wstring& name : names)
        out.relative = MakePath(out.relative, name);
    return true;
}

Place PlaceBelow(const Place& place, std::wstring_view name) {
    return {place.root, MakePath(place.relative, name)};
}

bool PlaceIsFile(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened file;
        return OpenTarget(place, way, FILE_READ_ATTRIBUTES, kAnyShare, OPEN_EXISTING, file) &&
               !IsDirAttr(file.attributes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DeletePlaceFile(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened file;
        if (!OpenTarget(place, way, kDeleteAccess, kAnyShare, OPEN_EXISTING, file) ||
            IsDirAttr(file.attributes))
            return false;
        return MarkForDeletion(file.handle.Get(), file.attributes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DeletePlaceTree(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened folder;
        if (place.relative.empty() ||
            !OpenTarget(place, way, kDeleteAccess | FILE_LIST_DIRECTORY, kHoldShare, OPEN_EXISTING,
                        folder) ||
            !IsDirAttr(folder.attributes) || !TreeIsPlain(folder.handle.Get(), folder.path, 0))
            return false;
        DeleteContents(folder.handle.Get(), folder.path, 0);
        if (!MarkForDeletion(folder.handle.Get(), folder.attributes))
            return false;
        folder.handle.Reset();
        return !FileExists(way.target);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void DeleteFilesInPlace(const Place& place) noexcept {
    try {
        HeldWay way;
        Opened folder;
        if (!OpenTarget(place, way, kHeldFolderAccess, kHoldShare, OPEN_EXISTING, folder) ||
            !IsDirAttr(folder.attributes))
            return;
        std::vector<FolderEntry> entries;
        if (!ListFolder(folder.handle.Get(), entries))
            return;
        for (const FolderEntry& entry : entries) {
            if (IsDirAttr(entry.attributes) || IsReparseAttr(entry.attributes))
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

bool CreatePlaceFolder(const Place& place) noexcept {
    try {
        HeldWay way;
        if (place.relative.empty() || !OpenWay(place, way) || HoldsProgramFolder(way.target))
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

bool RewritePlaceFile(const Place& place,
                      const std::function<bool(std::string& contents)>& update) noexcept {
    try {
        constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
        HeldWay way;
        Opened file;
        if (place.relative.empty() || !OpenWay(place, way) || HoldsProgramFolder(way.target))
            return false;
        if (!OpenExact(way.target, kAccess, FILE_SHARE_READ, OPEN_EXISTING, file)) {
            // Only a name that holds nothing at all is made anew; CREATE_NEW also refuses a link
            // that leads nowhere.
            if (GetLastError() != ERROR_FILE_NOT_FOUND ||
                !OpenExact(way.target, kAccess, FILE_SHARE_READ, CREATE_NEW, file))
                return false;
        }
        if (IsDirAttr(file.attributes))
            return false;
        std::string contents;
        LARGE_INTEGER size{};
        if (!file.created) {
            if (!GetFileSizeEx(file.handle.Get(), &size) || size.QuadPart > (1 << 24))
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
            DWORD count = 0;
            written = SetFilePointerEx(file.handle.Get(), start, nullptr, FILE_BEGIN) &&
                      WriteFile(file.handle.Get(), contents.data(),
                                static_cast<DWORD>(contents.size()), &count, nullptr) &&
                      count == contents.size() && SetEndOfFile(file.handle.Get());
        }
        if (!written && file.created)
            (void)MarkForDeletion(file.handle.Get(), 0);
        return written;
    } catch (...) {
        return false;
    }
}

void DeleteTreeInProfile(const std::wstring& folder) noexcept {
    try {
        Place place;
        if (PlaceInProfile(folder, place))
            (void)DeletePlaceTree(place);
    } catch (const std::bad_alloc&) {
    }
}

} // namespace tolvik
