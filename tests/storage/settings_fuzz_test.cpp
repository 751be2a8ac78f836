// Mutated settings files: whatever the bytes, loading never fails badly, every entry it keeps
// is well formed, and what it writes reads back as the same entries, so a second save gives the
// same bytes. Fixed seed; TOLVIK_FUZZ_ITERATIONS sets the number of files (default 300) and
// TOLVIK_FUZZ_SEED another seed; a failure names the seed and the file.
#include "storage/registry.h"
#include "storage/settings_store.h"

#include "storage/settings_file_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// The number of files used when TOLVIK_FUZZ_ITERATIONS is not set.
constexpr std::size_t kDefaultIterations = 300;
// Mutate cuts every result to this length, so repeated inserts and copied ranges cannot grow a
// file without bound.
constexpr std::size_t kMaxFileSize = 8000;
// The seed used when TOLVIK_FUZZ_SEED is not set; the trace in each iteration prints the seed in
// use, so a run can be repeated.
constexpr std::uint32_t kSeed = 0x1A1F17u;

// Seeds in each of the encodings the reader accepts.
std::vector<std::string> SeedFiles() {
    // One text behind all three seeds: a comment and a section line the reader skips, two
    // switches, a string ending in a doubled quote, a binary value, and non-ASCII letters.
    const std::wstring text = L"; Tolvik settings\r\n"
                              L"[Global]\r\n"
                              L"Global\\AppData=1\r\n"
                              L"Global\\Integration=0\r\n"
                              L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.iso;*.img\"\r\n"
                              L"HKCU\\Setup\\ShellExt=1\r\n"
                              L"HKCU\\Setup\\Data=bin:00FF7A\r\n"
                              L"HKLM\\exe64=\"C:\\Program Files\\Tolvik\\Tolvik.exe\"\r\n"
                              L"HKCU\\Texts\\Q=\"ends \"\"\r\n"
                              L"HKCU\\Texts\\U=\"Gr\u00fc\u00dfe \u05d0\"\r\n";
    // The ANSI seed turns every non-ASCII character into '?', so it holds no byte at or above
    // 0x80.
    std::string ansi;
    for (wchar_t c : text)
        ansi += c < 0x80 ? static_cast<char>(c) : '?';
    // UTF-8 with its byte-order mark, encoded by hand. The 2- and 3-byte forms suffice because the
    // text has no character above U+FFFF. For example, ü (U+00FC) gives 0xC3 0xBC.
    std::string utf8 = "\xEF\xBB\xBF";
    for (wchar_t c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The order matters: iteration i mutates seed i % 3, so the three encodings take turns.
    return {Utf16File(text), utf8, ansi};
}

class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}
    // Returns a number from 0 to n-1, or 0 for n == 0, so callers can pass the size of an empty
    // string without building a distribution over an empty range.
    std::size_t Below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    std::string Mutate(std::string s) {
        static constexpr char kInteresting[] = {
            '\0', '\r', '\n', '=', '"',    '\\',   '-',    ' ',    '\t',   'b',   'i',
            'n',  ':',  'A',  '9', '\xFF', '\xFE', '\xD8', '\xDC', '\xC3', '\x80'};
        // Each file gets 1 to 8 edits, each of a kind picked at random.
        for (std::size_t edits = 1 + Below(8); edits > 0; --edits) {
            switch (Below(5)) {
            case 0: // one byte set to something that matters
                if (!s.empty())
                    s[Below(s.size())] = kInteresting[Below(sizeof kInteresting)];
                break;
            case 1: // any byte
                if (!s.empty())
                    s[Below(s.size())] = static_cast<char>(Below(256));
                break;
            case 2: { // cut a range
                // at lies in [0, size] and the erased length in [0, size - at], so erase always
                // gets a valid range.
                const std::size_t at = Below(s.size() + 1);
                s.erase(at, Below(s.size() - at + 1));
                break;
            }
            case 3: { // repeat a range
                const std::size_t at = Below(s.size() + 1);
                // The copied piece is at most 80 bytes and never runs past the end; it is inserted
                // at a position chosen on its own.
                const std::size_t length = Below(std::min<std::size_t>(s.size() - at, 80) + 1);
                const std::string piece = s.substr(at, length);
                s.insert(Below(s.size() + 1), piece);
                break;
            }
            default: // insert bytes that matter
                for (std::size_t count = 1 + Below(4); count > 0; --count)
                    s.insert(s.begin() + static_cast<std::ptrdiff_t>(Below(s.size() + 1)),
                             kInteresting[Below(sizeof kInteresting)]);
                break;
            }
        }
        if (s.size() > kMaxFileSize)
            s.resize(kMaxFileSize);
        return s;
    }

  private:
    std::mt19937 rng_;
};

// The four-iterator std::equal also fails when the lengths differ.
bool SameEntries(const std::vector<SettingsEntry>& a, const std::vector<SettingsEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SettingsEntry& x, const SettingsEntry& y) {
                          return x.name == y.name && x.value == y.value && x.type == y.type;
                      });
}

// The entries in the order a save writes them.
std::vector<SettingsEntry> InFileOrder(const std::vector<SettingsEntry>& entries) {
    // Mirrors the order the format test expects from a save: a stable sort on names, comparing
    // code units as unsigned 16-bit values.
    std::vector<SettingsEntry> sorted = entries;
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const SettingsEntry& x, const SettingsEntry& y) {
            return std::lexicographical_compare(x.name.begin(), x.name.end(), y.name.begin(),
                                                y.name.end(), [](wchar_t p, wchar_t q) {
                                                    return static_cast<std::uint16_t>(p) <
                                                           static_cast<std::uint16_t>(q);
                                                });
        });
    return sorted;
}

TEST(SettingsFileFuzz, MutatedFilesLoadAndRoundTrip) {
    SettingsFileBeside file;
    const std::vector<std::string> seeds = SeedFiles();
    // Yields kSeed or the parsed TOLVIK_FUZZ_SEED, and is empty when that variable is not a 32-bit
    // number.
    const std::optional<std::uint32_t> seed = FuzzSeed(kSeed);
    ASSERT_TRUE(seed) << "TOLVIK_FUZZ_SEED is not a 32-bit number";
    Mutator mutator(*seed);
    const std::size_t iterations = FuzzIterations(kDefaultIterations);
    SettingsStore& store = GetSettingsStore();
    for (std::size_t i = 0; i < iterations; ++i) {
        const std::string bytes = mutator.Mutate(seeds[i % seeds.size()]);
        SCOPED_TRACE(::testing::Message() << "TOLVIK_FUZZ_SEED=" << *seed << ", file " << i);
        // Clearing before writing makes the load below see only this file's entries.
        store.Clear();
        file.Write(bytes);
        store.Load();
        // Whatever the bytes, the loaded store stays active.
        ASSERT_TRUE(store.Active());

        // Every entry kept obeys the line rules: an ASCII letter first, no "=" in the name, and no
        // line break in the name or the value.
        for (const SettingsEntry& entry : store.Entries()) {
            ASSERT_FALSE(entry.name.empty());
            ASSERT_TRUE(entry.name[0] < 0x80 && std::iswalpha(entry.name[0]));
            ASSERT_EQ(entry.name.find(L'='), std::wstring::npos);
            ASSERT_EQ(entry.name.find_first_of(L"\r\n"), std::wstring::npos);
            ASSERT_EQ(entry.value.find_first_of(L"\r\n"), std::wstring::npos);
        }
        // The three switches are there and hold 0 or 1.
        for (const wchar_t* name : {L"AppData", L"Integration", L"SaveSettings"}) {
            std::vector<wchar_t> text(8, L'#');
            // The default "missing" can never pass the 0-or-1 check, so a switch absent from the
            // store fails the test.
            ASSERT_TRUE(store.GetStringBuf(nullptr, L"Global", name, text, L"missing"));
            const std::wstring value(text.data());
            ASSERT_TRUE(value == L"0" || value == L"1") << "switch " << name << ": " << value;
        }

        // Saving is switched off by some files; the round trip is checked with it on.
        DWORD result = MAXDWORD;
        // The saves below would be switched off by files that set SaveSettings to 0, so saving is
        // turned on first.
        ASSERT_TRUE(store.SetNumber(nullptr, L"Global", L"SaveSettings", 1, result));
        ASSERT_EQ(result, 0u);
        // Copied before Clear, which empties the store's entries.
        const std::vector<SettingsEntry> loaded = store.Entries();
        store.Clear();
        // Writes the formatted text directly rather than through Save. The reload must then give
        // the same entries in file order, which tests formatting and reading on their own.
        ASSERT_TRUE(WriteFileText(file.Path(), FormatSettingsFile(loaded)));
        store.Load();
        ASSERT_TRUE(SameEntries(store.Entries(), InFileOrder(loaded)));
        // A save, a fresh load of that file and a second save must give identical bytes, so a
        // saved file is a fixed point of load and save.
        ASSERT_TRUE(store.Save());
        const std::string saved = file.Bytes();
        store.Clear();
        store.Load();
        ASSERT_TRUE(store.Save());
        ASSERT_EQ(file.Bytes(), saved);
    }
}

} // namespace
