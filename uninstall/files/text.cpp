#include "files/text.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "files/file.h"

namespace tolvik {

namespace {

// ReadTextLines reads this many bytes per call, and its byte buffer grows by as much.
constexpr std::size_t kTextReadBlock = 4096;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Buffer sizes as the Windows conversions take them.
int ClampToInt(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void AppendString(StringList& list, std::wstring_view text) {
    list.buffer.append(text);
    list.buffer.push_back(L'\0');
    ++list.count;
}

// Adds the lines of text up to its first 0 unit: a line ends at CR, LF or the end; spaces and tabs
// at its end are dropped, and a line left empty is not added.
void AddLines(std::wstring_view text, StringList& list) {
    text = text.substr(0, text.find(L'\0'));
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        std::size_t last = line.find_last_not_of(L" \t");
        if (last != std::wstring_view::npos)
            AppendString(list, line.substr(0, last + 1));
        start = end + 1;
    }
}

// bytes holds length bytes of text followed by at least one more byte of room.
std::wstring DecodeText(std::vector<unsigned char>& bytes, std::size_t length) {
    std::wstring text;
    switch (DetectTextEncoding(bytes.data(), length)) {
    case TextEncoding::Utf16: {
        const bool bigEndian = bytes[0] == 0xFE;
        const std::size_t units = (length - 2) / 2;
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i) {
            unsigned char first = bytes[2 + 2 * i];
            unsigned char second = bytes[3 + 2 * i];
            text[i] = bigEndian ? static_cast<wchar_t>((first << 8) | second)
                                : static_cast<wchar_t>((second << 8) | first);
        }
        break;
    }
    case TextEncoding::Utf8:
        bytes[length] = 0;
        text.assign(length + 1, L'\0');
        Utf8ToWide(reinterpret_cast<const char*>(bytes.data() + 3), text.data(), text.size());
        break;
    case TextEncoding::Ansi:
        bytes[length] = 0;
        text.assign(length + 1, L'\0');
        AnsiToWide(reinterpret_cast<const char*>(bytes.data()), text.data(), text.size());
        break;
    }
    return text;
}

} // namespace

bool WideToAnsi(const wchar_t* text, char* buffer, std::size_t size) {
    // With no room even for a terminator nothing can be converted, and nothing is written.
    if (size == 0 || buffer == nullptr)
        return false;
    buffer[0] = '\0';
    int n = WideCharToMultiByte(CP_ACP, 0, text ? text : L"", -1, buffer, ClampToInt(size), nullptr,
                                nullptr);
    buffer[size - 1] = '\0';
    return n != 0;
}

void CopyCut(std::span<wchar_t> buffer, std::wstring_view text) noexcept {
    if (buffer.empty())
        return;
    const std::size_t length = std::min(text.size(), buffer.size() - 1);
    std::wmemmove(buffer.data(), text.data(), length);
    buffer[length] = L'\0';
}

bool AnsiToWide(const char* text, wchar_t* buffer, std::size_t size) {
    if (size == 0 || buffer == nullptr)
        return false;
    buffer[0] = L'\0';
    int n = MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, buffer, ClampToInt(size));
    buffer[size - 1] = L'\0';
    return n != 0;
}

bool WideToAnsiString(std::wstring_view text, std::string& out) {
    // Four bytes per unit is room for every ANSI code page, UTF-8 included.
    const std::wstring terminated(text);
    std::string buffer(4 * text.size() + 1, '\0');
    bool converted = WideToAnsi(terminated.c_str(), buffer.data(), buffer.size());
    out.assign(buffer.c_str());
    return converted;
}

bool AnsiToWideString(std::string_view text, std::wstring& out) {
    const std::string terminated(text);
    std::wstring buffer(2 * text.size() + 1, L'\0');
    bool converted = AnsiToWide(terminated.c_str(), buffer.data(), buffer.size());
    out.assign(buffer.c_str());
    return converted;
}

bool Utf8ToWide(const char* bytes, wchar_t* buffer, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes ? bytes : "");
    // One unit is kept for the terminator; with no buffer at all nothing is written.
    const std::size_t capacity = size == 0 ? 0 : size - 1;
    std::size_t used = 0;
    bool valid = true;
    while (*p != 0) {
        const unsigned char lead = *p++;
        char32_t codePoint = 0;
        int following = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1Fu;
            following = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0Fu;
            following = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            codePoint = lead & 0x07u;
            following = 3;
        } else {
            valid = false; // a continuation byte, or a lead of five bytes or more
            break;
        }
        // The terminating 0 byte is no continuation byte, so this never reads past it.
        int taken = 0;
        while (taken < following && IsContinuation(*p)) {
            codePoint = (codePoint << 6) | (*p++ & 0x3Fu);
            ++taken;
        }
        if (taken < following) {
            valid = false;
            break;
        }
        if (codePoint > kMaxCodePoint) {
            valid = false; // not stored; decoding goes on after the sequence
            continue;
        }
        const std::size_t needed = codePoint > 0xFFFF ? 2 : 1;
        if (capacity - used < needed)
            break;
        if (needed == 1) {
            buffer[used++] = static_cast<wchar_t>(codePoint);
        } else {
            buffer[used++] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            buffer[used++] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
        }
    }
    if (size != 0)
        buffer[used] = L'\0';
    return valid;
}

bool IsValidUtf8(const unsigned char* bytes, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const int ones = std::countl_one(bytes[i]);
        if (ones == 0) {
            ++i;
            continue;
        }
        if (ones == 1 || ones > 6)
            return false;
        const std::size_t sequence = static_cast<std::size_t>(ones);
        if (length - i < sequence)
            return false;
        for (std::size_t k = 1; k < sequence; ++k) {
            if (!IsContinuation(bytes[i + k]))
                return false;
        }
        i += sequence;
    }
    return true;
}

TextEncoding DetectTextEncoding(const unsigned char* bytes, std::size_t length) {
    if (length >= 4 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF &&
        IsValidUtf8(bytes + 3, length - 3))
        return TextEncoding::Utf8;
    if (length < 3)
        return TextEncoding::Ansi;
    std::size_t firstHighByte = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE)
        firstHighByte = 3;
    else if (bytes[0] == 0xFE && bytes[1] == 0xFF)
        firstHighByte = 2;
    else
        return TextEncoding::Ansi;
    // Text whose every character is printable or a line break in both readings stays 8-bit text.
    for (std::size_t i = firstHighByte; i < length; i += 2) {
        const unsigned char high = bytes[i];
        if (high < 0x20 && high != 0x0A && high != 0x0D)
            return TextEncoding::Utf16;
    }
    return TextEncoding::Ansi;
}

void AddString(StringList& list, const wchar_t* text) {
    AppendString(list, text ? std::wstring_view(text) : std::wstring_view());
}

bool NextString(StringList& list, const wchar_t** out) {
    if (list.readPosition >= list.buffer.size()) {
        if (out)
            *out = nullptr;
        return false;
    }
    const std::size_t start = list.readPosition;
    std::size_t end = list.buffer.find(L'\0', start);
    if (end == std::wstring::npos)
        end = list.buffer.size(); // the buffer's own terminator ends a string left open
    list.readPosition = end + 1;
    if (out)
        *out = list.buffer.c_str() + start;
    return true;
}

void ResetStringList(StringList& list) {
    list.buffer.clear();
    list.count = 0;
    list.readPosition = 0;
}

bool ReadTextLines(const std::wstring& name, StringList& list) {
    File file;
    if (!file.Open(name, 0))
        return false;

    // A failed read returns 0 like the end of the file; what was read before it is used.
    std::vector<unsigned char> bytes(kTextReadBlock);
    std::size_t length = 0;
    for (;;) {
        std::int64_t n = file.Read(bytes.data() + length, kTextReadBlock);
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
        bytes.resize(bytes.size() + kTextReadBlock);
    }

    AddLines(DecodeText(bytes, length), list);
    file.Close();
    return true;
}

void TextLinesOf(std::string_view text, StringList& list) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.resize(bytes.size() + 2, 0); // room for a terminator, as a file read leaves it
    AddLines(DecodeText(bytes, text.size()), list);
}

} // namespace tolvik
