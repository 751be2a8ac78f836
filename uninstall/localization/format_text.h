// Formatted texts: printf-style patterns whose wording may come from a translation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tolvik {

// One value for a FormatText conversion: a number for %d/%u/%x, a text for %s.
using FormatArg = std::variant<std::int64_t, std::wstring_view>;

// printf-style formatting of a UTF-16 pattern whose wording may come from a translation.
// Supported conversions: %s, %d, %i, %u, %x, %X with flags "-", "0", "+", " ", "#", a width and
// a precision (digits only), and %% for a percent sign. A line feed gets a carriage return
// before it unless one is there already.
// Each conversion is checked against the value it takes: a conversion whose value is missing or
// of the other kind, or one this formatter does not know, makes the result false and `out`
// holds the pattern with that conversion copied as written. No value is ever read that was not
// given.
[[nodiscard]] bool TryFormatText(std::wstring_view pattern, std::initializer_list<FormatArg> args,
                                 std::wstring& out);
std::wstring FormatText(std::wstring_view pattern, std::initializer_list<FormatArg> args);

// Formats the text of a string id. When a translation's pattern does not fit the values (a
// conversion of the other kind, too many conversions), the executable's own wording of the id is
// used instead, so a faulty translation can never garble a message.
std::wstring FormatString(int id, std::initializer_list<FormatArg> args);

} // namespace tolvik
