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

// Byte count of a string value of the given length, terminator included.
DWORD StringBytes(std::size_t length) noexcept {
    return static_cast<DWORD>((length + 1) * sizeof(wchar_t));
}

// One deletion pass over the tree at path: children first, then the key itself. deleted counts
// the keys deleted. Throws std::bad_alloc when a child's path cannot be built.
void DeleteTreePass(HKEY root, const std::wstring& path, std::size_t& deleted) {
    if (path.empty())
        return; // never the root itself
    UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return;
    std::array<wchar_t, kRegTreeNameSize> name{};
    // The index moves on after every child, deleted or not; children passed over this way are
    // met by the next pass.
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        // A child whose path does not fit is left alone rather than cut: the shortened path
        // would name this key again or another one.
        if (path.size() + 1 + length > kRegTreePathMax)
            continue;
        std::wstring child;
        child.reserve(path.size() + 1 + length);
        child.append(path).append(1, L'\\').append(name.data(), length);
        DeleteTreePass(root, child, deleted);
    }
    key.Reset();
    if (RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS)
        ++deleted;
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

UniqueRegKey CreateRegKey(HKEY root, std::wstring_view keyPath, DWORD& status) noexcept {
    std::wstring path;
    try {
        path = ComposeRegPath(root, keyPath);
    } catch (const std::bad_alloc&) {
        status = ERROR_NOT_ENOUGH_MEMORY;
        return {};
    }
    UniqueRegKey key;
    status = static_cast<DWORD>(RegCreateKeyExW(
        root, path.c_str(), 0, nullptr, 0, KEY_WRITE | RegView32Flag, nullptr, key.Put(), nullptr));
    if (status != ERROR_SUCCESS)
        key.Reset();
    return key;
}

UniqueRegKey OpenRegKeyForRead(HKEY root, std::wstring_view keyPath) noexcept {
    std::wstring path;
    try {
        path = ComposeRegPath(root, keyPath);
    } catch (const std::bad_alloc&) {
        return {};
    }
    UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0,
                      KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | RegView32Flag,
                      key.Put()) != ERROR_SUCCESS)
        key.Reset();
    return key;
}

bool CloseRegKey(UniqueRegKey key) noexcept {
    HKEY handle = key.Release();
    return handle != nullptr && RegCloseKey(handle) == ERROR_SUCCESS;
}

DWORD SetRegString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   std::wstring_view text) noexcept {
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

DWORD GetRegNumber(std::wstring_view keyPath, std::wstring_view name, DWORD defaultValue) noexcept {
    DWORD value = defaultValue;
    if (GetSettingsStore().GetNumber(HKEY_CURRENT_USER, keyPath, name, defaultValue, value))
        return value;
    UniqueRegKey key = OpenRegKeyForRead(HKEY_CURRENT_USER, keyPath);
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
    if (GetSettingsStore().DeleteValues(root, keyPath, name))
        return;
    try {
        std::wstring path = ComposeRegPath(root, keyPath);
        UniqueRegKey key;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, key.Put()) != ERROR_SUCCESS)
            return;
        std::wstring valueName(name);
        RegDeleteValueW(key.Get(), valueName.c_str());
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors.
    }
}

void DeleteRegKey(HKEY root, std::wstring_view keyPath) noexcept {
    if (GetSettingsStore().DeleteValues(root, keyPath, {}))
        return;
    try {
        std::wstring path = ComposeRegPath(root, keyPath);
        if (RegView32Flag == 0)
            RegDeleteKeyW(root, path.c_str());
        else
            RegDeleteKeyExW(root, path.c_str(), RegView32Flag, 0);
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors.
    }
}

bool DeleteRegKeyIfEmpty(HKEY root, std::wstring_view keyPath) noexcept {
    bool deleted = false;
    if (GetSettingsStore().DeleteKeyIfEmpty(root, keyPath, deleted))
        return deleted;
    try {
        std::wstring path = ComposeRegPath(root, keyPath);
        UniqueRegKey key;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | RegView32Flag, key.Put()) !=
            ERROR_SUCCESS)
            return false;
        DWORD subKeys = 0;
        DWORD values = 0;
        if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subKeys != 0 || values != 0)
            return false;
        key.Reset();
        const LSTATUS status = RegView32Flag == 0
                                   ? RegDeleteKeyW(root, path.c_str())
                                   : RegDeleteKeyExW(root, path.c_str(), RegView32Flag, 0);
        return status == ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return false; // deletions ignore errors
    }
}

void DeleteRegTree(HKEY root, std::wstring_view keyPath) noexcept {
    if (GetSettingsStore().DeleteValues(root, keyPath, {}))
        return;
    try {
        std::wstring path = ComposeRegPath(root, keyPath);
        if (path.size() > kRegTreePathMax)
            return; // cut, it would name another key
        for (;;) {
            std::size_t deleted = 0;
            DeleteTreePass(root, path, deleted);
            if (deleted == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        // Deletions ignore errors: the tree stays as far as it was deleted.
    }
}

bool ClassKeyExists(std::wstring_view keyPath) noexcept {
    bool exists = false;
    if (GetSettingsStore().HasKey(HKEY_CLASSES_ROOT, keyPath, exists))
        return exists;
    try {
        std::wstring path(keyPath);
        UniqueRegKey key;
        return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) ==
               ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SetRegView32(bool on) noexcept {
    RegView32Flag = on ? KEY_WOW64_32KEY : 0;
}

bool IntegrationAllowed() noexcept {
    return GetSettingsStore().Integration();
}

bool SaveSettingsStore() noexcept {
    return GetSettingsStore().Save();
}

} // namespace tolvik
