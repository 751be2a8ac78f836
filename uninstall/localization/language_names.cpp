#include "localization/language_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tolvik {

namespace {

constexpr std::size_t NameCount = std::size(LanguageNameTable);

// Prefix in byte order (string_view compares its characters as unsigned bytes), then the id as
// an unsigned number.
constexpr int CompareKey(std::string_view prefixA, int idA, std::string_view prefixB,
                         int idB) noexcept {
    if (int order = prefixA.compare(prefixB); order != 0)
        return order;
    const auto a = static_cast<std::uint32_t>(idA);
    const auto b = static_cast<std::uint32_t>(idB);
    return a < b ? -1 : (a > b ? 1 : 0);
}

constexpr int CompareEntries(const LanguageName& a, const LanguageName& b) noexcept {
    return CompareKey(LanguageNamePrefix(a.name), a.id, LanguageNamePrefix(b.name), b.id);
}

// Positions in LanguageNameTable, ordered by (prefix, id); worked out by the compiler.
constexpr auto SortedNames = [] {
    std::array<std::uint16_t, NameCount> order{};
    for (std::size_t i = 0; i < NameCount; ++i)
        order[i] = static_cast<std::uint16_t>(i);
    // Equal keys (SIZE and CAPTION) keep their table order.
    std::sort(order.begin(), order.end(), [](std::uint16_t a, std::uint16_t b) {
        const int c = CompareEntries(LanguageNameTable[a], LanguageNameTable[b]);
        return c != 0 ? c < 0 : a < b;
    });
    return order;
}();

// Every control and string id is unique within its prefix; only SIZE and CAPTION share id 0.
constexpr bool IdsAreUnique() {
    for (std::size_t i = 1; i < NameCount; ++i) {
        const LanguageName& previous = LanguageNameTable[SortedNames[i - 1]];
        const LanguageName& current = LanguageNameTable[SortedNames[i]];
        if (current.id != 0 && CompareEntries(previous, current) == 0)
            return false;
    }
    return true;
}
static_assert(IdsAreUnique(), "two names of one prefix share an id");

} // namespace

const LanguageName* FindLanguageName(std::string_view prefix, int id) noexcept {
    const auto found =
        std::lower_bound(SortedNames.begin(), SortedNames.end(), 0, [&](std::uint16_t index, int) {
            const LanguageName& entry = LanguageNameTable[index];
            return CompareKey(LanguageNamePrefix(entry.name), entry.id, prefix, id) < 0;
        });
    if (found == SortedNames.end())
        return nullptr;
    const LanguageName& entry = LanguageNameTable[*found];
    if (CompareKey(LanguageNamePrefix(entry.name), entry.id, prefix, id) != 0)
        return nullptr;
    return &entry;
}

} // namespace tolvik
