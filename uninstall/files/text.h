// Text decoding: the ANSI code page, UTF-8, and whole text files read into lists of lines.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tolvik {

enum class TextEncoding { Ansi, Utf16, Utf8 };

// Conversions into fixed buffers: the buffer always holds a terminated string (the last unit is
// always a terminator); false when the whole text did not convert or fit.
bool WideToAnsi(const wchar_t* text, char* buffer, std::size_t size);
bool AnsiToWide(const char* text, wchar_t* buffer, std::size_t size);

// Copies as much of text as fits with a terminator (the two may overlap); an empty buffer gets
// nothing.
void CopyCut(std::span<wchar_t> buffer, std::wstring_view text) noexcept;

// Conversions between growable strings; out holds whatever the conversion gave.
bool WideToAnsiString(std::wstring_view text, std::string& out);
bool AnsiToWideString(std::string_view text, std::wstring& out);

// Decodes UTF-8 up to its first 0 byte into a terminated buffer of size units. False when an
// invalid sequence (which ends decoding) or a code point above U+10FFFF (which is skipped) was
// met; running out of room ends decoding without making the result false.
bool Utf8ToWide(const char* bytes, wchar_t* buffer, std::size_t size);

// True when every sequence is well formed in its lead and continuation bytes.
bool IsValidUtf8(const unsigned char* bytes, std::size_t length);

TextEncoding DetectTextEncoding(const unsigned char* bytes, std::size_t length);

// Strings stored one after another, each with its terminator.
struct StringList {
    std::wstring buffer;
    std::size_t count = 0;
    std::size_t readPosition = 0;
};

// A null text counts as empty.
void AddString(StringList& list, const wchar_t* text);
// True and the next string (valid until the next AddString or ResetStringList); false and null
// at the end. out may be null.
bool NextString(StringList& list, const wchar_t** out);
void ResetStringList(StringList& list);

// Reads a text file (ANSI, UTF-16 with a mark, UTF-8 with a mark) and appends its non-empty
// lines, trailing blanks removed. False when the file cannot be opened.
bool ReadTextLines(const std::wstring& name, StringList& list);

// The same for a text already read into memory.
void TextLinesOf(std::string_view bytes, StringList& list);

} // namespace tolvik
