// Helpers for the language file tests: building file bytes exactly, parsing them into a fresh
// store, and reading texts back.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/fixtures.h"
#include "files/text.h"
#include "localization/language_file.h"

namespace tolvik::test {

inline constexpr std::string_view NarrowMarkerLine = "***messages***";
inline constexpr std::wstring_view WideMarkerLine = L"***messages***";

// UTF-16LE bytes of text, optionally after the byte-order mark FF FE.
inline std::string Utf16Bytes(std::wstring_view text, bool mark = false) {
    std::string bytes;
    if (mark)
        bytes += "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

// text in the ANSI code page.
inline std::string AnsiBytes(std::wstring_view text) {
    std::string out;
    WideToAnsiString(text, out);
    return out;
}

// length bytes of plain text lines without an asterisk, ending in a line break when there is
// room, to stand for whatever precedes the messages section.
inline std::string Filler(std::size_t length) {
    static constexpr std::string_view line = "Header line, not part of the messages: IDS_X 1\r\n";
    std::string out;
    out.reserve(length);
    while (out.size() + line.size() <= length)
        out += line;
    out.append(length - out.size(), '-');
    return out;
}

// Parses bytes written to a file in its own temp folder.
inline bool ParseBytes(std::string_view bytes, LanguageStore& store) {
    TempFolder folder(L"lng");
    const std::wstring path = folder / L"uninstall.lng";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return ParseLanguageFileInto(path, store);
}

// A whole 8-bit language file: the marker line, then lines (joined by CR LF).
inline std::string NarrowFile(std::string_view lines) {
    return std::string(NarrowMarkerLine) + "\r\n" + std::string(lines);
}

inline std::string WideFile(std::wstring_view lines) {
    return Utf16Bytes(std::wstring(WideMarkerLine) + L"\r\n" + std::wstring(lines), true);
}

// The text stored under name, or nothing.
inline std::optional<std::wstring> TextOf(const LanguageStore& store, const char* name) {
    std::wstring buffer(MaxValueLength + 1, L'\0');
    if (!FindTextByName(store, name, buffer.data(), buffer.size()))
        return std::nullopt;
    buffer.resize(wcsnlen(buffer.data(), buffer.size()));
    return buffer;
}

} // namespace tolvik::test
