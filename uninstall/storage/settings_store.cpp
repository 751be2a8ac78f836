#include "storage/settings_store.h"

namespace tolvik {

// No settings file is in use: no question is answered, and the integration stays on.

bool SettingsStore::SetString(HKEY, std::wstring_view, std::wstring_view,
                              std::wstring_view) noexcept {
    return false;
}

bool SettingsStore::SetNumber(HKEY, std::wstring_view, std::wstring_view, DWORD) noexcept {
    return false;
}

bool SettingsStore::GetStringBuf(HKEY, std::wstring_view, std::wstring_view, std::span<wchar_t>,
                                 std::wstring_view) noexcept {
    return false;
}

bool SettingsStore::GetNumber(HKEY, std::wstring_view, std::wstring_view, DWORD, DWORD&) noexcept {
    return false;
}

bool SettingsStore::GetStringLength(HKEY, std::wstring_view, std::wstring_view,
                                    std::size_t&) noexcept {
    return false;
}

bool SettingsStore::DeleteValues(HKEY, std::wstring_view, std::wstring_view) noexcept {
    return false;
}

bool SettingsStore::HasKey(HKEY, std::wstring_view, bool&) noexcept {
    return false;
}

bool SettingsStore::Integration() const noexcept {
    return true;
}

bool SettingsStore::Save() noexcept {
    return false;
}

SettingsStore& GetSettingsStore() noexcept {
    static SettingsStore store;
    return store;
}

} // namespace tolvik
