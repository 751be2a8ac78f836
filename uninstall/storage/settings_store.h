// The settings store: the in-memory form of the portable settings file "Tolvik.ini".
//
// The registry layer (storage/registry.h) offers every operation on a value or key to the store
// before it touches the registry. Each question below returns true when the store has answered
// it; the registry must then be left alone. Until a settings file is in use the store answers
// nothing and its Integration flag reads true, so every operation reaches the registry.
//
// Roots are HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT; key paths are given as
// the caller of the registry layer wrote them (relative to the product key unless they begin
// with a backslash). An empty value name names the key's default value.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace tolvik {

class SettingsStore {
  public:
    SettingsStore() noexcept = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    [[nodiscard]] bool SetString(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 std::wstring_view text) noexcept;
    [[nodiscard]] bool SetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 DWORD value) noexcept;
    // On an answer the buffer holds the stored text or the default, cut to buffer.size() - 1
    // characters and terminated. Without an answer the buffer is untouched.
    [[nodiscard]] bool GetStringBuf(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                    std::span<wchar_t> buffer,
                                    std::wstring_view defaultText) noexcept;
    // On an answer value holds the stored number or defaultValue; otherwise it is untouched.
    [[nodiscard]] bool GetNumber(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                 DWORD defaultValue, DWORD& value) noexcept;
    // On an answer length holds the stored text's length + 1, or 0 when there is no entry.
    [[nodiscard]] bool GetStringLength(HKEY root, std::wstring_view keyPath, std::wstring_view name,
                                       std::size_t& length) noexcept;
    // With a value name: that value; with an empty one: the key with all its sub-keys.
    [[nodiscard]] bool DeleteValues(HKEY root, std::wstring_view keyPath,
                                    std::wstring_view name) noexcept;
    // Asked only about HKEY_CLASSES_ROOT keys; on an answer exists holds false.
    [[nodiscard]] bool HasKey(HKEY root, std::wstring_view keyPath, bool& exists) noexcept;

    // False only when a settings file switches the shell integration off.
    [[nodiscard]] bool Integration() const noexcept;

    // Writes the settings file now; true when it was written.
    bool Save() noexcept;
};

// The process's one store, created on first use.
SettingsStore& GetSettingsStore() noexcept;

} // namespace tolvik
