// Registry access: the one layer through which the program reads, writes and removes registry
// keys and values.
//
// Roots are HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. Under HKEY_CURRENT_USER
// and HKEY_LOCAL_MACHINE a key path is relative to the product key "Software\Tolvik" ("Setup"
// names Software\Tolvik\Setup, the empty path the product key itself) unless it begins with a
// backslash ("\Software\Microsoft\..." names that key under the root). HKEY_CLASSES_ROOT paths are
// used exactly as given. An empty value name names the key's default value.
//
// Every change names its hive. HKEY_CLASSES_ROOT is the merged view of the machine's classes and
// the user's own (HKEY_CURRENT_USER\Software\Classes), where Windows sends a write or deletion to
// the user's hive whenever the user holds the key: it is only read, for what Explorer shows the
// user. Writes through it are refused with ERROR_INVALID_PARAMETER and deletions through it do
// nothing. The machine's classes are HKEY_LOCAL_MACHINE with ClassesKey(path), the user's own
// HKEY_CURRENT_USER with ClassesKey(path).
//
// Under the product keys every key from the product key down is opened (or created) as itself,
// one below the other, never through a registry link: a link on the way is refused
// (kRegLinkRefused for a write, the default for a read, nothing for a deletion). So is every key
// below the user's own classes key (HKEY_CURRENT_USER with ClassesKey(path)), whose keys any
// process of the user can make; the classes key itself is opened by its path. DeleteRegKey and
// DeleteRegTree delete a key that is itself a link as the link. Other keys are opened by their
// path as Windows does.
//
// Every operation that reads or changes a value or key first offers itself to the settings store
// (storage/settings_store.h); an operation the store answers never reaches the registry.
//
// SetRegView32(true) makes key creation, reading, DeleteRegKey and DeleteRegKeyIfEmpty use the
// 32-bit registry view; DeleteRegValue, DeleteRegTree and MachineClassKeyExists always use the
// default view.
//
// Writes return the Windows error code (0 for success); reads fall back to the caller's default;
// deletions ignore errors. Nothing throws: out of memory is one more such failure (a write
// returns ERROR_NOT_ENOUGH_MEMORY, a read gives the default, a deletion stops), as for every
// other operation that reports by its result.
#pragma once

#include "support/handles.h"

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tolvik {

// The product key under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view kProductKeyPath = L"Software\\Tolvik";

// The classes key under HKEY_LOCAL_MACHINE (the machine's classes) and HKEY_CURRENT_USER (the
// user's own), as an absolute key path.
inline constexpr std::wstring_view kClassesKeyPath = L"\\Software\\Classes";

// What a write returns when a registry link stands on the way below a product key.
inline constexpr DWORD kRegLinkRefused = ERROR_CANT_ACCESS_FILE;

// DeleteRegTree works on key paths of at most kRegTreePathSize - 1 characters and on sub-key
// names of at most kRegTreeNameSize - 1 characters (both sizes count the terminator).
inline constexpr std::size_t kRegTreePathSize = 512;
inline constexpr std::size_t kRegTreeNameSize = 200;

// GetRegString reads through a buffer of at most this many characters, terminator included.
inline constexpr std::size_t kRegStringBufferMax = 65536;

// The sub-key path handed to Windows for root and keyPath.
[[nodiscard]] std::wstring ComposeRegPath(HKEY root, std::wstring_view keyPath);

// The key path of the class key classPath (".zip", "CLSID\{...}", "Folder\shellex") in the
// classes of the root it is used with: "\Software\Classes\" + classPath, the machine's classes
// under HKEY_LOCAL_MACHINE and the user's own under HKEY_CURRENT_USER. An empty classPath names
// the classes key itself.
[[nodiscard]] std::wstring ClassesKey(std::wstring_view classPath);

// Creates or opens the key for writing (KEY_WRITE and KEY_QUERY_VALUE). status receives the
// Windows error code (ERROR_INVALID_PARAMETER under HKEY_CLASSES_ROOT, kRegLinkRefused for a link
// on the way); the returned key is empty unless it is 0.
[[nodiscard]] UniqueRegKey CreateRegKey(HKEY root, std::wstring_view keyPath,
                                        DWORD& status) noexcept;

// Opens the key for querying values and enumerating sub-keys; empty when it cannot be opened.
[[nodiscard]] UniqueRegKey OpenRegKeyForRead(HKEY root, std::wstring_view keyPath) noexcept;

// Closes the key now; true when there was a key and RegCloseKey succeeded.
bool CloseRegKey(UniqueRegKey key) noexcept;

// REG_SZ, terminator included. Returns the error code (of the key creation when that failed).
// A value the settings file would have to hold that does not fit on one of its lines is refused
// with ERROR_INVALID_PARAMETER (storage/settings_store.h).
DWORD SetRegString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   std::wstring_view text) noexcept;

// REG_DWORD. Returns the error code (of the key creation when that failed).
DWORD SetRegNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                   DWORD value) noexcept;

// Reads the value (of any type) into buffer; true when it was read. On failure the buffer holds
// defaultText, cut to fit. The buffer always ends up holding a terminated string, a value that
// fills it exactly being cut by one character; an empty buffer is left alone and gives false.
bool GetRegStringBuf(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                     std::span<wchar_t> buffer, std::wstring_view defaultText) noexcept;

// Reads the value's text (up to its first terminator) into out; true when it was read. On failure
// out holds defaultText (empty when not even that could be allocated). Values longer than
// kRegStringBufferMax - 1 characters cannot be read. out and defaultText may refer to the same
// string.
bool GetRegString(HKEY root, std::wstring_view keyPath, std::wstring_view name, std::wstring& out,
                  std::wstring_view defaultText) noexcept;

// The value as a 32-bit number; defaultValue when it cannot be read, is empty or is longer than
// 4 bytes.
[[nodiscard]] DWORD GetRegNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 DWORD defaultValue) noexcept;

// The same under HKEY_CURRENT_USER.
[[nodiscard]] inline DWORD GetRegNumber(std::wstring_view keyPath, std::wstring_view name,
                                        DWORD defaultValue) noexcept {
    return GetRegNumber(HKEY_CURRENT_USER, keyPath, name, defaultValue);
}

// Size of the value's data in bytes; 0 when it cannot be read.
[[nodiscard]] DWORD GetRegValueSize(HKEY root, std::wstring_view keyPath,
                                    std::wstring_view name) noexcept;

// Length in characters that a buffer for GetRegString must allow for (terminator included when
// one is stored); 0 when the value cannot be read.
[[nodiscard]] std::size_t GetRegStringLength(HKEY root, std::wstring_view keyPath,
                                             std::wstring_view name) noexcept;

// Deletes one value (default view).
void DeleteRegValue(HKEY root, std::wstring_view keyPath, std::wstring_view name) noexcept;

// Deletes the key if it has no sub-keys. A key that is a registry link is deleted as the link; the
// key it names stays.
void DeleteRegKey(HKEY root, std::wstring_view keyPath) noexcept;

// Deletes the key only when it is empty: no sub-keys and no values, not even a default value.
// True when it was deleted. The key is opened as itself and deleted through that handle, so what
// goes is the key that was found empty; a registry link is never empty (the key it names is not
// looked at) and stays. A key that the settings file holds exists only through its entries, so
// it is never empty and stays whole (false); with the file's Integration off, a key outside it is
// left alone (false).
bool DeleteRegKeyIfEmpty(HKEY root, std::wstring_view keyPath) noexcept;

// Deletes the key only when nothing is in it but the value name (which may be missing too): no
// sub-keys and no other value. True when it was deleted. Otherwise as DeleteRegKeyIfEmpty: the
// key found so is the one deleted, a registry link stays, and a key of the settings file stays.
bool DeleteRegKeyIfOnly(HKEY root, std::wstring_view keyPath, std::wstring_view name) noexcept;

// Deletes the key with all its sub-keys (default view), repeating until a pass deletes nothing.
// The root itself is never deleted. Every key is opened below its parent without following a
// registry link, and a link is deleted as the link, never descended into: the deletion stays
// inside the tree. A key path that does not fit kRegTreePathSize is not touched,
// and a sub-key whose path would not fit is left in place together with the keys above it, so that
// no shortened path can name another key. A sub-key name of kRegTreeNameSize characters or more
// ends the enumeration of its parent, which then stays.
void DeleteRegTree(HKEY root, std::wstring_view keyPath) noexcept;

// True when the machine's class key (HKEY_LOCAL_MACHINE\Software\Classes\<classPath>) exists
// (default view), opened as itself: a registry link there counts as a key, whatever it names. The
// user's own classes do not count. With the settings file's Integration off, false.
[[nodiscard]] bool MachineClassKeyExists(std::wstring_view classPath) noexcept;

// True when the key outside the product keys (HKEY_CLASSES_ROOT, or a path beginning with a
// backslash) can be opened (default view). Asks the settings store as MachineClassKeyExists does.
[[nodiscard]] bool OutsideKeyExists(HKEY root, std::wstring_view keyPath) noexcept;

// Makes what is stored under the key durable now: the registry's RegFlushKey, or, when the
// settings file holds the key, a save of that file. True when that succeeded.
bool FlushRegKey(HKEY root, std::wstring_view keyPath) noexcept;

// Switches the 32-bit registry view on or off for the whole process; returns whether it was on.
bool SetRegView32(bool on) noexcept;

// True while the 32-bit registry view is on.
[[nodiscard]] bool RegView32() noexcept;

// Selects the 32-bit view (when on) or the default view (when off) for the scope; the view that
// was selected before is back afterwards, however the scope ends, so scopes nest.
class RegView32Scope {
  public:
    explicit RegView32Scope(bool on = true) noexcept : previous_(SetRegView32(on)) {}
    RegView32Scope(const RegView32Scope&) = delete;
    RegView32Scope& operator=(const RegView32Scope&) = delete;
    ~RegView32Scope() { SetRegView32(previous_); }

  private:
    bool previous_;
};

// The settings store's Integration flag: false only when a settings file switches the shell
// integration off.
[[nodiscard]] bool IntegrationAllowed() noexcept;

// Asks the settings store to write its file now; true when it was written.
bool SaveSettingsStore() noexcept;

// The same operations under HKEY_CURRENT_USER.

inline DWORD SetRegString(std::wstring_view keyPath, std::wstring_view name,
                          std::wstring_view text) noexcept {
    return SetRegString(HKEY_CURRENT_USER, keyPath, name, text);
}

inline DWORD SetRegNumber(std::wstring_view keyPath, std::wstring_view name, DWORD value) noexcept {
    return SetRegNumber(HKEY_CURRENT_USER, keyPath, name, value);
}

inline bool GetRegStringBuf(std::wstring_view keyPath, std::wstring_view name,
                            std::span<wchar_t> buffer, std::wstring_view defaultText) noexcept {
    return GetRegStringBuf(HKEY_CURRENT_USER, keyPath, name, buffer, defaultText);
}

inline bool GetRegString(std::wstring_view keyPath, std::wstring_view name, std::wstring& out,
                         std::wstring_view defaultText) noexcept {
    return GetRegString(HKEY_CURRENT_USER, keyPath, name, out, defaultText);
}

inline void DeleteRegValue(std::wstring_view keyPath, std::wstring_view name) noexcept {
    DeleteRegValue(HKEY_CURRENT_USER, keyPath, name);
}

} // namespace tolvik
