#include "localization/format_text.h"

#include "localization/strings.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace tolvik {

namespace {

// Limit of a formatted value, as with a 262,144-character output buffer.
constexpr std::size_t MaxFormattedLength = 262144 - 1;

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'0' || c == L'+' || c == L' ' || c == L'#';
}

// Largest buffer a single number conversion is formatted into. Width and precision are cut to
// MaxFormattedLength + 1 before they get here, so a conversion takes a few characters more than
// that at most.
constexpr std::size_t MaxNumberBuffer = 4 * (MaxFormattedLength + 1);
constexpr std::size_t FirstNumberBuffer = 64;

// Formats one number conversion through swprintf with a directive we built ourselves. Empty
// (false) when it does not fit even the largest buffer.
//
// swprintf is not trusted to say the same thing on every runtime when the output does not fit:
// it may return -1, or the full length the output would have taken (and leave the buffer cut or
// unterminated). Only a count that is smaller than the buffer is taken as a complete result.
[[nodiscard]] bool FormatNumber(std::wstring_view directive, wchar_t conversion, std::int64_t value,
                                std::wstring& out) {
    std::wstring format(directive);
    format += L"ll";
    format += conversion;
    std::vector<wchar_t> buffer(FirstNumberBuffer);
    for (;;) {
        int n = (conversion == L'd' || conversion == L'i')
                    ? std::swprintf(buffer.data(), buffer.size(), format.c_str(),
                                    static_cast<long long>(value))
                    : std::swprintf(buffer.data(), buffer.size(), format.c_str(),
                                    static_cast<unsigned long long>(value));
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
            out.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() >= MaxNumberBuffer)
            return false;
        // A full-length answer says how much is needed; otherwise grow by steps.
        std::size_t next = buffer.size() * 4;
        if (n > 0 && static_cast<std::size_t>(n) >= next)
            next = static_cast<std::size_t>(n) + 1;
        buffer.assign(next < MaxNumberBuffer ? next : MaxNumberBuffer, L'\0');
    }
}

std::wstring PadText(bool leftAlign, std::size_t width, bool hasPrecision, std::size_t precision,
                     std::wstring_view text) {
    if (hasPrecision && text.size() > precision)
        text = text.substr(0, precision);
    std::wstring result;
    std::size_t pad = width > text.size() ? width - text.size() : 0;
    if (!leftAlign)
        result.append(pad, L' ');
    result.append(text);
    if (leftAlign)
        result.append(pad, L' ');
    return result;
}

// Widths and precisions are cut to this: one more than the longest result, so a cut one still
// fills the result to its limit, and the text cut there is the same as with the full count.
constexpr std::size_t MaxCount = MaxFormattedLength + 1;

// Reads a run of decimal digits, saturating at MaxCount.
std::size_t ReadCount(std::wstring_view pattern, std::size_t& i) {
    std::size_t value = 0;
    while (i < pattern.size() && pattern[i] >= L'0' && pattern[i] <= L'9') {
        if (value < MaxCount)
            value = value * 10 + static_cast<std::size_t>(pattern[i] - L'0');
        ++i;
    }
    return value < MaxCount ? value : MaxCount;
}

} // namespace

bool TryFormatText(std::wstring_view pattern, std::initializer_list<FormatArg> args,
                   std::wstring& out) {
    out.clear();
    bool ok = true;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size();) {
        wchar_t c = pattern[i];
        if (c == L'\n') {
            if (i == 0 || pattern[i - 1] != L'\r')
                out += L'\r';
            out += c;
            ++i;
            continue;
        }
        if (c != L'%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
            out += L'%';
            i += 2;
            continue;
        }
        // A conversion: flags, width, precision, type.
        std::size_t start = i++;
        bool leftAlign = false;
        const std::size_t flagsStart = i;
        while (i < pattern.size() && IsFlag(pattern[i]))
            leftAlign |= pattern[i++] == L'-';
        const std::wstring_view flags = pattern.substr(flagsStart, i - flagsStart);
        const bool hasWidth = i < pattern.size() && pattern[i] >= L'0' && pattern[i] <= L'9';
        std::size_t width = ReadCount(pattern, i);
        bool hasPrecision = false;
        std::size_t precision = 0;
        if (i < pattern.size() && pattern[i] == L'.') {
            ++i;
            hasPrecision = true;
            precision = ReadCount(pattern, i);
        }
        wchar_t type = i < pattern.size() ? pattern[i] : L'\0';
        bool isText = type == L's';
        bool isNumber =
            type == L'd' || type == L'i' || type == L'u' || type == L'x' || type == L'X';
        const FormatArg* arg = next != args.end() ? next : nullptr;
        bool matches = arg && ((isText && std::holds_alternative<std::wstring_view>(*arg)) ||
                               (isNumber && std::holds_alternative<std::int64_t>(*arg)));
        if (!matches) {
            // Unknown conversion or a value of the wrong kind: keep the text as written.
            ok = false;
            std::size_t end = i < pattern.size() ? i + 1 : i;
            out.append(pattern.substr(start, end - start));
            i = end;
            if (arg && (isText || isNumber))
                ++next;
            continue;
        }
        ++next;
        ++i;
        if (isText) {
            out += PadText(leftAlign, width, hasPrecision, precision,
                           std::get<std::wstring_view>(*arg));
        } else {
            // The directive again, with the counts as read (cut at MaxCount), so that swprintf
            // never sees a count that overflows its int.
            std::wstring directive = L"%";
            directive += flags;
            if (hasWidth)
                directive += std::to_wstring(width);
            if (hasPrecision) {
                directive += L'.';
                directive += std::to_wstring(precision);
            }
            std::wstring number;
            if (FormatNumber(directive, type, std::get<std::int64_t>(*arg), number)) {
                out += number;
            } else {
                ok = false;
                out.append(pattern.substr(start, i - start));
            }
        }
        if (out.size() > MaxFormattedLength) {
            out.resize(MaxFormattedLength);
            return ok;
        }
    }
    if (out.size() > MaxFormattedLength)
        out.resize(MaxFormattedLength);
    return ok;
}

std::wstring FormatText(std::wstring_view pattern, std::initializer_list<FormatArg> args) {
    std::wstring out;
    (void)TryFormatText(pattern, args, out);
    return out;
}

std::wstring FormatString(int id, std::initializer_list<FormatArg> args) {
    std::wstring out;
    if (TryFormatText(LookupString(id), args, out))
        return out;
    std::wstring own;
    if (TryFormatText(ProgramString(id), args, own))
        return own;
    return out;
}

} // namespace tolvik
