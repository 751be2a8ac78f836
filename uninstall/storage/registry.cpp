#include "storage/registry.h"

#include "files/text.h"
#include "storage/settings_store.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <new>

namespace tolvik {

namespace {

// 0 or KEY_WOW64_32KEY; OR-ed into the access of CreateRegKey and OpenRegKeyForRead and used as
// the view of DeleteRegKey.
REGSAM RegView32Flag = 0;

// The longest key path DeleteRegTree acts on.
constexpr std::size_t kRegTreePathMax = kRegTreePathSize - 1;

bool IsRelativeRoot(HKEY root) noexcept {
    return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

// Changes go only to the two roots that are one hive each. HKEY_CLASSES_ROOT merges the user's
// classes over the machine's: Windows sends a change there to the user's hive wherever the user
// holds the key.
bool IsChangeRoot(HKEY root) noexcept {
    return IsRelativeRoot(root);
}

// A key path below the product key of its root.
bool IsProductPath(HKEY root, std::wstring_view keyPath) noexcept {
    return IsRelativeRoot(root) && !keyPath.starts_with(L'\\');
}

// A key path below the user's own classes key (HKEY_CURRENT_USER\Software\Classes\...), which
// every process of the user can change.
bool IsUserClassesPath(HKEY root, std::wstring_view keyPath) noexcept {
    const std::size_t prefix = kClassesKeyPath.size();
    return root == HKEY_CURRENT_USER && keyPath.size() > prefix + 1 && keyPath[prefix] == L'\\' &&
           CompareStringOrdinal(keyPath.data(), static_cast<int>(prefix), kClassesKeyPath.data(),
                                static_cast<int>(prefix), TRUE) == CSTR_EQUAL;
}

// A key path whose keys are opened one below the other, each as itself (FindPlace): a key of a
// product key, or a key of the user's own classes.
bool IsWalkedPath(HKEY root, std::wstring_view keyPath) noexcept {
    return IsProductPath(root, keyPath) || IsUserClassesPath(root, keyPath);
}

// Byte count of a string value of the given length, terminator included.
DWORD StringBytes(std::size_t length) noexcept {
    return static_cast<DWORD>((length + 1) * sizeof(wchar_t));
}

// True when the open key is a registry link: a key made with REG_OPTION_CREATE_LINK, whose
// "SymbolicLinkValue" (REG_LINK) names the key it stands for.
bool IsRegLink(HKEY key) noexcept {
    DWORD type = REG_NONE;
    return RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           type == REG_LINK;
}

// Opens name below parent as the key itself: a link is opened as the link, never as the key it
// stands for. name is one key name (or a path whose keys above the last are trusted).
UniqueRegKey OpenKeyNoFollow(HKEY parent, const std::wstring& name, REGSAM access) noexcept {
    UniqueRegKey key;
    if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, access, key.Put()) !=
        ERROR_SUCCESS)
        key.Reset();
    return key;
}

// Opens name below parent as the key itself, with access and KEY_QUERY_VALUE (which tells a
// link); with create, creates it when it is missing. A registry link is refused
// (kRegLinkRefused): nothing is ever opened or created through one.
LSTATUS OpenStep(HKEY parent, const std::wstring& name, REGSAM access, bool create,
                 UniqueRegKey& out) noexcept {
    UniqueRegKey key;
    access |= KEY_QUERY_VALUE;
    LSTATUS status = RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, access, key.Put());
    if (status == ERROR_FILE_NOT_FOUND && create)
        status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE | REG_OPTION_OPEN_LINK, access, nullptr,
                                 key.Put(), nullptr);
    if (status != ERROR_SUCCESS) {
        key.Reset();
        return status;
    }
    if (IsRegLink(key.Get()))
        return static_cast<LSTATUS>(kRegLinkRefused);
    out = std::move(key);
    return ERROR_SUCCESS;
}

// Where a key lies: the open key directly above it (or the root) and its name below that.
struct KeyPlace {
    UniqueRegKey holder; // the key above, unless that is the root
    HKEY parent = nullptr;
    std::wstring name;
};

// Finds where root's key keyPath lies in view. Under the product keys the product key and every
// key down to the one above the named key are opened one below the other as themselves (with
// create, created when missing), and a link among them is refused (kRegLinkRefused); the name is
// then one key name (the product key's own path for the empty key path). In the user's own
// classes the same walk starts below the classes key, which is opened by its path as Windows
// does (on Windows it is the system's own link to the user's classes hive). Elsewhere the place
// is the root and the composed path, which Windows walks as it does. Throws std::bad_alloc.
LSTATUS FindPlace(HKEY root, std::wstring_view keyPath, REGSAM view, bool create, KeyPlace& place) {
    place.parent = root;
    const bool userClasses = IsUserClassesPath(root, keyPath);
    if (!userClasses && (!IsProductPath(root, keyPath) || keyPath.empty())) {
        place.name = ComposeRegPath(root, keyPath);
        return ERROR_SUCCESS;
    }
    const REGSAM walk = view | (create ? KEY_CREATE_SUB_KEY : 0);
    LSTATUS status = ERROR_SUCCESS;
    if (userClasses) {
        const std::wstring classes = ComposeRegPath(root, kClassesKeyPath);
        status = create
                     ? RegCreateKeyExW(root, classes.c_str(), 0, nullptr, 0, walk | KEY_QUERY_VALUE,
                                       nullptr, place.holder.Put(), nullptr)
                     : RegOpenKeyExW(root, classes.c_str(), 0, walk | KEY_QUERY_VALUE,
                                     place.holder.Put());
        if (status != ERROR_SUCCESS)
            place.holder.Reset();
        keyPath.remove_prefix(kClassesKeyPath.size() + 1);
    } else {
        status = OpenStep(root, std::wstring(kProductKeyPath), walk, create, place.holder);
    }
    for (std::size_t cut = keyPath.find(L'\\');
         status == ERROR_SUCCESS && cut != std::wstring_view::npos; cut = keyPath.find(L'\\')) {
        UniqueRegKey next;
        status =
            OpenStep(place.holder.Get(), std::wstring(keyPath.substr(0, cut)), walk, create, next);
        place.holder = std::move(next);
        keyPath.remove_prefix(cut + 1);
    }
    if (status != ERROR_SUCCESS)
        return status;
    place.parent = place.holder.Get();
    place.name.assign(keyPath);
    return ERROR_SUCCESS;
}

// Opens root's key keyPath with access in view; with create, creates what is missing. Under the
// product keys and in the user's own classes no key on the way, the named one included, may be a
// link (FindPlace, OpenStep). Throws std::bad_alloc.
LSTATUS OpenKey(HKEY root, std::wstring_view keyPath, REGSAM access, REGSAM view, bool create,
                UniqueRegKey& out) {
    KeyPlace place;
    LSTATUS status = FindPlace(root, keyPath, view, create, place);
    if (status != ERROR_SUCCESS)
        return status;
    if (IsWalkedPath(root, keyPath))
        return OpenStep(place.parent, place.name, access | view, create, out);
    UniqueRegKey key;
    status = create ? RegCreateKeyExW(root, place.name.c_str(), 0, nullptr, 0, access | view,
                                      nullptr, key.Put(), nullptr)
                    : RegOpenKeyExW(root, place.name.c_str(), 0, access | view, key.Put());
    if (status != ERROR_SUCCESS) {
        key.Reset();
        return status;
    }
    out = std::move(key);
    return ERROR_SUCCESS;
}

// Deletes the open key itself (it must have no sub-keys, and have been opened with DELETE): the
// key that was examined, a link as the link. Every way of deleting a key by name opens the name
// again and would follow a link; deleting by handle is ntdll's.
bool DeleteOpenKey(HKEY key) noexcept {
    using DeleteKeyFunction = LONG(NTAPI*)(HANDLE);
    static const auto deleteKey = reinterpret_cast<DeleteKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    return deleteKey != nullptr && deleteKey(key) == 0;
}

// One deletion pass over the key opened as name below parent (path is its full path, which only
// bounds the length): children first, then the key itself. Every key is opened below the one
// above it without following a link, and a link is deleted as itself, never descended into, so
// the pass never leaves the tree. deleted counts the keys deleted. Throws std::bad_alloc when a
// child's name cannot be built.
void DeleteTreePass(HKEY parent, const std::wstring& name, std::size_t pathLength,
                    std::size_t& deleted) {
    UniqueRegKey key = OpenKeyNoFollow(parent, name, KEY_READ | DELETE);
    if (!key)
        return;
    if (!IsRegLink(key.Get())) {
        std::array<wchar_t, kRegTreeNameSize> child{};
        // The index moves on after every child, deleted or not; children passed over this way
        // are met by the next pass.
        for (DWORD index = 0;; ++index) {
            DWORD length = static_cast<DWORD>(child.size());
            if (RegEnumKeyExW(key.Get(), index, child.data(), &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            // A child whose path does not fit is left alone, and with it this key.
            if (pathLength + 1 + length > kRegTreePathMax)
                continue;
            DeleteTreePass(key.Get(), std::wstring(child.data(), length), pathLength + 1 + length,
                           deleted);
        }
    }
    if (DeleteOpenKey(key.Get()))
        ++deleted;
}

// Deletes root's key keyPath when it has no sub-keys and no values, or (with kept) no value but
// the one named kept. The key is opened as itself and deleted through that handle, so what goes
// is the key that was examined; a registry link is never deleted this way (the key it names is
// not looked at). True when it was deleted.
bool DeleteKeyHoldingAtMost(HKEY root, std::wstring_view keyPath,
                            const std::wstring_view* kept) noexcept {
    if (!IsChangeRoot(root))
        return false;
    bool deleted = false;
    if (GetSettingsStore().DeleteKeyIfEmpty(root, keyPath, deleted))
        return deleted;
    try {
        KeyPlace place;
        if (FindPlace(root, keyPath, RegView32Flag, false, place) != ERROR_SUCCESS ||
            place.name.empty())
            return false; // never the root itself
        UniqueRegKey key =
            OpenKeyNoFollow(place.parent, place.name, DELETE | KEY_QUERY_VALUE | RegView32Flag);
        if (!key || IsRegLink(key.Get()))
            return false;
        DWORD subKeys = 0;
        DWORD values = 0;
        if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subKeys != 0 || values > 1)
            return false;
        if (values == 1) {
            if (kept == nullptr)
                return false;
            const std::wstring keptName(*kept);
            if (RegQueryValueExW(key.Get(), keptName.c_str(), nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return false; // the one value is another
        }
        return DeleteOpenKey(key.Get());
    } catch (const std::bad_alloc&) {
        return false; // deletions ignore errors
    }
}

} // namespace

std::wstring ComposeRegPath(HKEY root, std::wstring_view keyPath) {
    if (!IsRelativeRoot(root))
        return std::wstring(keyPath);
    if (!keyPath.empty() && keyPath.front() == L'\\')
        return std::wstring(keyPath.substr(1));
    std::wstring path(kProductKeyPath);
    if (!keyPath.empty())
        path.append(1, L'\\').append(keyPath);
    return path;
}

std::wstring ClassesKey(std::wstring_view classPath) {
    std::wstring path(kClassesKeyPath);
    if (!classPath.empty())
        path.append(1, L'\\').append(classPath);
    return path;
}

UniqueRegKey CreateRegKey(HKEY root, std::wstring_view keyPath, DWORD& status) noexcept {
    if (!IsChangeRoot(root)) {
        status = ERROR_INVALID_PARAMETER;
        return {};
    }
    UniqueRegKey key;
    try {
        status = static_cast<DWORD>(OpenKey(root, keyPath, KEY_WRITE, RegView32Flag, true, key));
    } catch (const std::bad_alloc&) {
        status = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (status != ERROR_SUCCESS)
        key.Reset();
    return key;
}

UniqueRegKey OpenRegKeyForRead(HKEY root, std::wstring_view keyPath) noexcept {
    UniqueRegKey key;
    try {
        if (OpenKey(root, keyPath, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, RegView32Flag, false,
                    key) != ERROR_SUCCESS)
            key.Reset();
    } catch (const std::bad_alloc&) {
        key.Reset();
    }
    return key;
}

bool CloseRegKey(UniqueRegKey key) noexcept {
    HKEY handle = key.Release();
    return handle != nullptr && RegCloseKey(handle) == ERROR_SUCCESS;
}

DWORD SetRegString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   std::wstring_view text) noexcept {
    if (!IsChangeRoot(root))
        return ERROR_INVALID_PARAMETER;
    DWORD status = ERROR_SUCCESS;
    if (GetSettingsStore().SetString(root, keyPath, name, text, status))
        return status;
    UniqueRegKey key = CreateRegKey(root, keyPath, status);
    if (!key)
        return status;
    try {
        std::wstring valueName(name);
        std::wstring data(text);
        return static_cast<DWORD>(RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_SZ,
                                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                                 StringBytes(data.size())));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD SetRegNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   DWORD value) noexcept {
    if (!IsChangeRoot(root))
        return ERROR_INVALID_PARAMETER;
    DWORD status = ERROR_SUCCESS;
    if (GetSettingsStore().SetNumber(root, keyPath, name, value, status))
        return status;
    UniqueRegKey key = CreateRegKey(root, keyPath, status);
    if (!key)
        return status;
    try {
        std::wstring valueName(name);
        return static_cast<DWORD>(RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_DWORD,
                                                 reinterpret_cast<const BYTE*>(&value),
                                                 sizeof(value)));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool GetRegStringBuf(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                     std::span<wchar_t> buffer, std::wstring_view defaultText) noexcept {
    if (buffer.empty())
        return false; // no room even for a terminator
    if (GetSettingsStore().GetStringBuf(root, keyPath, name, buffer, defaultText))
        return true;
    UniqueRegKey key = OpenRegKeyForRead(root, keyPath);
    if (!key) {
        CopyCut(buffer, defaultText);
        return false;
    }
    constexpr std::size_t maxChars = MAXDWORD / sizeof(wchar_t);
    const std::size_t size = std::min(buffer.size(), maxChars);
    DWORD bytes = static_cast<DWORD>(size * sizeof(wchar_t));
    LSTATUS status = ERROR_NOT_ENOUGH_MEMORY;
    try {
        std::wstring valueName(name);
        status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    } catch (const std::bad_alloc&) {
        // Read as failed.
    }
    key.Reset();
    if (status != ERROR_SUCCESS) {
        CopyCut(buffer, defaultText);
        return false;
    }
    buffer[std::min<std::size_t>(bytes / sizeof(wchar_t), size - 1)] = L'\0';
    return true;
}

bool GetRegString(HKEY root, std::wstring_view keyPath, std::wstring_view name, std::wstring& out,
                  std::wstring_view defaultText) noexcept {
    std::size_t length = std::max(GetRegStringLength(root, keyPath, name), defaultText.size());
    try {
        std::wstring buffer(std::min(length + 1, kRegStringBufferMax), L'\0');
        bool read = GetRegStringBuf(root, keyPath, name, buffer, defaultText);
        // defaultText may view out: it is no longer used from here on.
        out.assign(buffer.c_str());
        return read;
    } catch (const std::bad_alloc&) {
        // out is unchanged so far, so a default that views it is still intact.
    }
    try {
        out.assign(defaultText);
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return false;
}

DWORD GetRegNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   DWORD defaultValue) noexcept {
    DWORD value = defaultValue;
    if (GetSettingsStore().GetNumber(root, keyPath, name, defaultValue, value))
        return value;
    UniqueRegKey key = OpenRegKeyForRead(root, keyPath);
    if (!key)
        return defaultValue;
    try {
        std::wstring valueName(name);
        DWORD bytes = sizeof(value);
        LSTATUS status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&value), &bytes);
        if (status != ERROR_SUCCESS || bytes == 0)
            return defaultValue;
        return value;
    } catch (const std::bad_alloc&) {
        return defaultValue;
    }
}

DWORD GetRegValueSize(HKEY root, std::wstring_view keyPath, std::wstring_view name) noexcept {
    UniqueRegKey key = OpenRegKeyForRead(root, keyPath);
    if (!key)
        return 0;
    try {
        std::wstring valueName(name);
        DWORD bytes = 0;
        if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS)
            return 0;
        return bytes;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t GetRegStringLength(HKEY root, std::wstring_view keyPath,
                               std::wstring_view name) noexcept {
    std::size_t length = 0;
    if (GetSettingsStore().GetStringLength(root, keyPath, name, length))
        return length;
    return GetRegValueSize(root, keyPath, name) / sizeof(wchar_t);
}

void DeleteRegValue(HKEY root, std::wstring_view keyPath, std::wstring_view name) noexcept {
    if (!IsChangeRoot(root) || GetSettingsStore().DeleteValues(root, keyPath, name))
        return;
    try {
        UniqueRegKey key;
        if (OpenKey(root, keyPath, KEY_SET_VALUE, 0, false, key) != ERROR_SUCCESS)
            return;
        std::wstring valueName(name);
        RegDeleteValueW(key.Get(), valueName.c_str());
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors.
    }
}

void DeleteRegKey(HKEY root, std::wstring_view keyPath) noexcept {
    if (!IsChangeRoot(root) || GetSettingsStore().DeleteValues(root, keyPath, {}))
        return;
    try {
        KeyPlace place;
        if (FindPlace(root, keyPath, RegView32Flag, false, place) != ERROR_SUCCESS ||
            place.name.empty())
            return; // never the root itself
        // Opened as itself: a link goes as the link, and the key it names stays.
        UniqueRegKey key =
            OpenKeyNoFollow(place.parent, place.name, DELETE | KEY_QUERY_VALUE | RegView32Flag);
        if (key)
            DeleteOpenKey(key.Get()); // refused while it has sub-keys
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors.
    }
}

bool DeleteRegKeyIfEmpty(HKEY root, std::wstring_view keyPath) noexcept {
    return DeleteKeyHoldingAtMost(root, keyPath, nullptr);
}

bool DeleteRegKeyIfOnly(HKEY root, std::wstring_view keyPath, std::wstring_view name) noexcept {
    return DeleteKeyHoldingAtMost(root, keyPath, &name);
}

void DeleteRegTree(HKEY root, std::wstring_view keyPath) noexcept {
    if (!IsChangeRoot(root) || GetSettingsStore().DeleteValues(root, keyPath, {}))
        return;
    try {
        const std::wstring path = ComposeRegPath(root, keyPath);
        if (path.size() > kRegTreePathMax)
            return; // cut, it would name another key
        if (path.empty())
            return; // never the root itself
        KeyPlace place;
        if (FindPlace(root, keyPath, 0, false, place) != ERROR_SUCCESS || place.name.empty())
            return;
        for (;;) {
            std::size_t deleted = 0;
            DeleteTreePass(place.parent, place.name, path.size(), deleted);
            if (deleted == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors: the tree stays as far as it was deleted.
    }
}

bool MachineClassKeyExists(std::wstring_view classPath) noexcept {
    bool exists = false;
    if (GetSettingsStore().HasKey(HKEY_LOCAL_MACHINE, classPath, exists))
        return exists;
    try {
        return static_cast<bool>(OpenKeyNoFollow(
            HKEY_LOCAL_MACHINE, ComposeRegPath(HKEY_LOCAL_MACHINE, ClassesKey(classPath)),
            KEY_QUERY_VALUE));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool OutsideKeyExists(HKEY root, std::wstring_view keyPath) noexcept {
    bool exists = false;
    if (GetSettingsStore().HasKey(root, keyPath, exists))
        return exists;
    return static_cast<bool>(OpenRegKeyForRead(root, keyPath));
}

bool FlushRegKey(HKEY root, std::wstring_view keyPath) noexcept {
    SettingsStore& store = GetSettingsStore();
    store.Load();
    if (store.Active() && IsRelativeRoot(root) && !keyPath.starts_with(L'\\'))
        return store.Save();
    UniqueRegKey key = OpenRegKeyForRead(root, keyPath);
    return key && RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

bool SetRegView32(bool on) noexcept {
    const bool was = RegView32Flag != 0;
    RegView32Flag = on ? KEY_WOW64_32KEY : 0;
    return was;
}

bool RegView32() noexcept {
    return RegView32Flag != 0;
}

bool IntegrationAllowed() noexcept {
    return GetSettingsStore().Integration();
}

bool SaveSettingsStore() noexcept {
    return GetSettingsStore().Save();
}

} // namespace tolvik
