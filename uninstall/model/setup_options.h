// The record of the user's setup choices.
#pragma once

#include <array>
#include <cstddef>

namespace tolvik {

// Number of association flags in the record; only the first AssociationGroupCount are used.
inline constexpr std::size_t AssociateFlagCount = 20;

// A new record has every field false; an all-false record means "remove everything".
struct SetupOptions {
    std::array<bool, AssociateFlagCount> Associate{};
    bool Desktop = false;
    bool StartMenu = false;
    bool Programs = false;
    bool ShellExt = false;
    bool CascadedMenu = false;
    bool MenuIcons = false;
    bool Reserved1 = false; // never set or read
    bool LegacyMenu = false;
    bool Reserved2 = false; // always false, never read
    bool ExtAll = false;    // the installer's "extall" option; never saved

    friend bool operator==(const SetupOptions&, const SetupOptions&) = default;
};

} // namespace tolvik
