#include "localization/language_file.h"

#include "files/file.h"
#include "files/paths.h"
#include "files/text.h"
#include "localization/language_names.h"
#include "localization/strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvik {

namespace {

// Two asterisks and the first eleven characters of "*messages***": "***messages**". A marker
// line is normally written with three asterisks on both sides; the rest of its line is ignored.
constexpr std::string_view Marker = "***messages**";
constexpr std::size_t NarrowMarkerBytes = Marker.size();
constexpr std::size_t WideMarkerBytes = 2 * Marker.size();

// Consecutive search blocks overlap by one byte less than the longer marker form, so a marker
// that begins in one block is always whole in the block where it is checked.
constexpr std::size_t MarkerSearchStep = MarkerSearchBlock - (WideMarkerBytes - 1);

constexpr std::string_view StringsPrefix = "s:";

struct MarkerPosition {
    std::uint64_t offset = 0;
    bool wide = false; // found as UTF-16LE units rather than as 8-bit text
};

bool MatchesNarrowMarker(const unsigned char* bytes) noexcept {
    for (std::size_t i = 0; i < Marker.size(); ++i) {
        if (bytes[i] != static_cast<unsigned char>(Marker[i]))
            return false;
    }
    return true;
}

bool MatchesWideMarker(const unsigned char* bytes) noexcept {
    for (std::size_t i = 0; i < Marker.size(); ++i) {
        if (bytes[2 * i] != static_cast<unsigned char>(Marker[i]) || bytes[2 * i + 1] != 0)
            return false;
    }
    return true;
}

// Reads until count bytes are in or the file ends (File may hand out less than asked).
std::size_t ReadUpTo(File& file, unsigned char* buffer, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const std::int64_t n = file.Read(buffer + total, count - total);
        if (n <= 0)
            break;
        total += std::min(static_cast<std::size_t>(n), count - total);
    }
    return total;
}

// Looks for the marker at every byte offset below MarkerSearchRange, the 8-bit form before the
// UTF-16 form at each offset; the first hit wins.
std::optional<MarkerPosition> FindMarker(File& file) {
    std::array<unsigned char, MarkerSearchBlock> block;
    for (std::uint64_t start = 0; start < MarkerSearchRange; start += MarkerSearchStep) {
        file.Seek(static_cast<std::int64_t>(start), FILE_BEGIN);
        if (file.Tell() != start)
            return std::nullopt;
        const std::size_t length = ReadUpTo(file, block.data(), block.size());
        const bool lastBlock = length < block.size();
        // Offsets from MarkerSearchStep on are checked again at the start of the next block.
        std::size_t end = lastBlock ? length : MarkerSearchStep;
        end = static_cast<std::size_t>(std::min<std::uint64_t>(end, MarkerSearchRange - start));
        for (std::size_t at = 0; at < end; ++at) {
            if (block[at] != '*')
                continue;
            if (at + NarrowMarkerBytes <= length && MatchesNarrowMarker(&block[at]))
                return MarkerPosition{start + at, false};
            if (at + WideMarkerBytes <= length && MatchesWideMarker(&block[at]))
                return MarkerPosition{start + at, true};
        }
        if (lastBlock)
            break;
    }
    return std::nullopt;
}

// The messages section as UTF-16 text: at most MessagesSectionBytes from the marker on, ended by
// the first 0 unit and cut to MaxMessagesUnits.
std::wstring ReadMessages(File& file, const MarkerPosition& marker) {
    file.Seek(static_cast<std::int64_t>(marker.offset), FILE_BEGIN);
    // Two spare zero bytes terminate the section in either form.
    std::vector<unsigned char> bytes(MessagesSectionBytes + 2, 0);
    const std::size_t length = ReadUpTo(file, bytes.data(), MessagesSectionBytes);

    std::wstring text;
    if (marker.wide) {
        text.resize(length / 2); // an odd last byte is dropped
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    } else {
        // No code page makes more UTF-16 units than bytes, so this always has room.
        text.resize(length + 1, L'\0');
        bytes[length] = 0;
        AnsiToWide(reinterpret_cast<const char*>(bytes.data()), text.data(), text.size());
    }
    std::size_t units = text.find(L'\0');
    if (units == std::wstring::npos)
        units = text.size();
    text.resize(std::min(units, MaxMessagesUnits));
    return text;
}

bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t';
}

bool IsAsciiLetter(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "$" or "@", the name in the ANSI code page and ":", cut to MaxSectionPrefix bytes.
std::string MakeSectionPrefix(char lead, std::wstring_view name) {
    std::string ansi;
    WideToAnsiString(name, ansi);
    std::string prefix(1, lead);
    prefix += ansi;
    prefix += ':';
    if (prefix.size() > MaxSectionPrefix)
        prefix.resize(MaxSectionPrefix);
    return prefix;
}

// The argument after a directive keyword: blanks skipped, then the run of characters above
// U+0020, cut to MaxDirectiveArgument.
std::wstring_view DirectiveArgument(std::wstring_view rest) noexcept {
    std::size_t begin = 0;
    while (begin < rest.size() && IsBlank(rest[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < rest.size() && rest[end] > L' ')
        ++end;
    return rest.substr(begin, std::min(end - begin, MaxDirectiveArgument));
}

struct ParseState {
    LanguageStore& store;
    std::string prefix{StringsPrefix};
};

// line: the text after the leading ':'. Unknown keywords leave everything as it was.
void ParseDirective(std::wstring_view line, ParseState& state) {
    enum class Keyword { Strings, Dialog, Menu, Direction };
    struct Directive {
        std::wstring_view word;
        Keyword keyword;
    };
    static constexpr Directive directives[] = {
        {L"STRINGS", Keyword::Strings},
        {L"DIALOG", Keyword::Dialog},
        {L"MENU", Keyword::Menu},
        {L"DIRECTION", Keyword::Direction},
    };
    for (const Directive& directive : directives) {
        if (!line.starts_with(directive.word))
            continue;
        const std::wstring_view rest = line.substr(directive.word.size());
        // The keyword must end at a blank, a control character or the end of the line.
        if (!rest.empty() && rest.front() > L' ')
            continue;
        switch (directive.keyword) {
        case Keyword::Strings:
            state.prefix = StringsPrefix;
            break;
        case Keyword::Dialog:
            state.prefix = MakeSectionPrefix('$', DirectiveArgument(rest));
            break;
        case Keyword::Menu:
            state.prefix = MakeSectionPrefix('@', DirectiveArgument(rest));
            break;
        case Keyword::Direction:
            state.store.SetDirection(DirectiveArgument(rest) == L"RTL");
            break;
        }
        return;
    }
}

// The character a backslash escape stands for ("\\n" for n), or NUL when the letter after the
// backslash makes no escape (the backslash is then kept as it stands).
wchar_t EscapedCharacter(wchar_t letter) noexcept {
    switch (letter) {
    case L'"':
        return L'"';
    case L'\\':
        return L'\\';
    case L'n':
        return L'\n';
    case L'r':
        return L'\r';
    case L't':
        return L'\t';
    default:
        return L'\0';
    }
}

// Decodes the escapes \" \\ \n \r \t; any other backslash stays as it is. Stops at
// MaxValueLength units.
std::wstring DecodeValue(std::wstring_view raw) {
    std::wstring value;
    value.reserve(std::min(raw.size(), MaxValueLength));
    for (std::size_t i = 0; i < raw.size() && value.size() < MaxValueLength; ++i) {
        wchar_t c = raw[i];
        if (c == L'\\' && i + 1 < raw.size()) {
            if (const wchar_t escaped = EscapedCharacter(raw[i + 1]); escaped != L'\0') {
                c = escaped;
                ++i;
            }
        }
        value.push_back(c);
    }
    return value;
}

// Completes an entry: trailing blanks go, then one closing and one opening double quote.
void AddLanguageEntry(LanguageStore& store, std::string name, std::wstring value) {
    if (name.empty())
        return;
    while (!value.empty() && IsBlank(value.back()))
        value.pop_back();
    if (!value.empty() && value.back() == L'"')
        value.pop_back();
    if (!value.empty() && value.front() == L'"')
        value.erase(0, 1);
    store.Add(std::move(name), std::move(value));
}

// line begins with an ASCII letter.
void ParseEntry(std::wstring_view line, ParseState& state) {
    const std::size_t span = std::min(line.size(), KeySeparatorSpan);
    std::size_t separator = 0;
    while (separator < span && !IsBlank(line[separator]) && line[separator] != L',')
        ++separator;
    if (separator == span)
        return; // no separator within reach: not an entry

    std::string key;
    WideToAnsiString(line.substr(0, separator), key);
    std::string name = state.prefix + key;
    if (name.size() > MaxEntryNameLength)
        name.resize(MaxEntryNameLength);

    std::size_t begin = separator + 1;
    while (begin < line.size() && IsBlank(line[begin]))
        ++begin;
    AddLanguageEntry(state.store, std::move(name), DecodeValue(line.substr(begin)));
}

void ParseLine(std::wstring_view line, ParseState& state) {
    if (line.empty())
        return;
    if (line.front() == L':')
        ParseDirective(line.substr(1), state);
    else if (IsAsciiLetter(line.front()))
        ParseEntry(line, state);
    // Anything else is a comment.
}

// Splits at every CR and every LF; the first line is the marker's own and is skipped.
void ParseMessages(std::wstring_view text, LanguageStore& store) {
    ParseState state{store};
    std::size_t end = text.find_first_of(L"\r\n");
    while (end != std::wstring_view::npos) {
        const std::size_t begin = end + 1;
        end = text.find_first_of(L"\r\n", begin);
        const std::size_t length =
            end == std::wstring_view::npos ? std::wstring_view::npos : end - begin;
        ParseLine(text.substr(begin, length), state);
    }
}

// Byte order: string_view compares its characters as unsigned values, and a name comes before
// every longer name that begins with it.
bool NameLess(std::string_view a, std::string_view b) noexcept {
    return a.compare(b) < 0;
}

LanguageStore& ProcessStore() noexcept {
    static LanguageStore store;
    return store;
}

void CopyText(std::wstring_view text, wchar_t* buffer, std::size_t size) noexcept {
    if (buffer == nullptr || size == 0)
        return;
    const std::size_t count = std::min(text.size(), size - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = L'\0';
}

} // namespace

void LanguageStore::Add(std::string name, std::wstring text) {
    entries_.push_back({std::move(name), std::move(text)});
}

void LanguageStore::BuildIndex() {
    index_.resize(entries_.size());
    for (std::size_t i = 0; i < index_.size(); ++i)
        index_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(index_.begin(), index_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return NameLess(entries_[a].name, entries_[b].name);
    });
}

void LanguageStore::Clear() noexcept {
    entries_.clear();
    entries_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
    direction_.reset();
}

const LanguageEntry* LanguageStore::Find(std::string_view name) const noexcept {
    if (index_.size() != entries_.size())
        return nullptr;
    const auto found = std::lower_bound(index_.begin(), index_.end(), name,
                                        [this](std::uint32_t i, std::string_view wanted) {
                                            return NameLess(entries_[i].name, wanted);
                                        });
    if (found == index_.end() || entries_[*found].name != name)
        return nullptr;
    return &entries_[*found];
}

bool ParseLanguageFileInto(const std::wstring& path, LanguageStore& store) noexcept {
    store.Clear();
    try {
        // Only a full path names a file: a bare name would be looked for in whatever folder is
        // current.
        if (!IsFullPath(path))
            return false;
        File file;
        if (!file.Open(path, ModeShareWrite))
            return false;
        const std::optional<MarkerPosition> marker = FindMarker(file);
        if (!marker) {
            file.Close();
            return false;
        }
        const std::wstring text = ReadMessages(file, *marker);
        file.Close();
        ParseMessages(text, store);
        store.BuildIndex();
        return true;
    } catch (...) {
        // Out of memory: the program goes on with its built-in texts.
        store.Clear();
        return false;
    }
}

void ParseLanguageFile(const std::wstring& path) noexcept {
    LanguageStore& store = ProcessStore();
    ParseLanguageFileInto(path, store);
    if (const std::optional<bool> rightToLeft = store.Direction())
        SetRightToLeft(*rightToLeft);
}

void ClearLanguageStore() noexcept {
    ProcessStore().Clear();
}

bool FindTextByName(const LanguageStore& store, const char* name, wchar_t* buffer,
                    std::size_t size) noexcept {
    if (name == nullptr)
        return false;
    const LanguageEntry* entry = store.Find(name);
    if (entry == nullptr)
        return false;
    CopyText(entry->text, buffer, size);
    return true;
}

bool FindNameById(const LanguageStore& store, const char* prefix, int id,
                  char (&out)[LanguageNameSize]) noexcept {
    if (store.Empty() || prefix == nullptr)
        return false;
    const LanguageName* found = FindLanguageName(prefix, id);
    if (found == nullptr)
        return false;
    const std::string_view name = std::string_view(found->name).substr(0, LanguageNameSize - 1);
    std::copy_n(name.data(), name.size(), out);
    out[name.size()] = '\0';
    return true;
}

bool FindLanguageString(const LanguageStore& store, int id, wchar_t* buffer,
                        std::size_t size) noexcept {
    char name[LanguageNameSize];
    if (!FindNameById(store, "s", id, name))
        return false;
    return FindTextByName(store, name, buffer, size);
}

bool FindDialogText(const LanguageStore& store, const wchar_t* dialog, const wchar_t* key,
                    wchar_t* buffer, std::size_t size) noexcept {
    wchar_t wide[LanguageNameSize];
    std::size_t length = 0;
    auto append = [&](const wchar_t* part) {
        for (; part != nullptr && *part != L'\0' && length < LanguageNameSize - 1; ++part)
            wide[length++] = *part;
    };
    append(L"$");
    append(dialog);
    append(L":");
    append(key);
    wide[length] = L'\0';

    char name[LanguageNameSize];
    WideToAnsi(wide, name, LanguageNameSize);
    return FindTextByName(store, name, buffer, size);
}

bool HasLanguageEntries() noexcept {
    return !ProcessStore().Empty();
}

bool FindTextByName(const char* name, wchar_t* buffer, std::size_t size) noexcept {
    return FindTextByName(ProcessStore(), name, buffer, size);
}

bool FindNameById(const char* prefix, int id, char (&out)[LanguageNameSize]) noexcept {
    return FindNameById(ProcessStore(), prefix, id, out);
}

bool FindLanguageString(int id, wchar_t* buffer, std::size_t size) noexcept {
    return FindLanguageString(ProcessStore(), id, buffer, size);
}

bool FindDialogText(const wchar_t* dialog, const wchar_t* key, wchar_t* buffer,
                    std::size_t size) noexcept {
    return FindDialogText(ProcessStore(), dialog, key, buffer, size);
}

} // namespace tolvik
