// Damaged language files: a valid file mutated at random (bytes flipped, cut, repeated,
// inserted), with a fixed seed. None may crash, hang or overrun, and what is stored keeps to the
// format's limits. TOLVIK_FUZZ_ITERATIONS raises the number of files and TOLVIK_FUZZ_SEED gives
// another seed; a failure names the seed and the iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "localization/language_file.h"
#include "common/language_test_support.h"

namespace tolvik {
namespace {

using test::AnsiBytes;
using test::TempFolder;
using test::Utf16Bytes;
using test::WriteFileBytes;

constexpr int DefaultIterations = 300;
constexpr std::uint32_t FixedSeed = 20240611;

std::wstring BaseText() {
    return L"Tolvik language file\r\n"
           L"[Header]\r\nAuthor=someone\r\n"
           L"***messages***\r\n"
           L"; strings\r\n"
           L"IDS_UNINSTTITLE\tUninstall\r\n"
           L"IDS_SETTINGSWARN \"  quoted with blanks  \"\r\n"
           L"IDS_HOMEURL,https://example.invalid/\r\n"
           L"IDS_INSTHELP1 Line one\\nLine two \\\"q\\\" \\\\ \\x \\t\r\n"
           L"IDS_EMPTY \r\n"
           L"IDS_NOSEPARATOR\r\n"
           L"Kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
           L"kkkkkkkkkkk long key\r\n" +
           std::wstring(L"IDS_LONG ") + std::wstring(3000, L'v') +
           L"\r\n"
           L":DIALOG SETUPDLG\r\n"
           L"CAPTION  Setup\r\n"
           L"SIZE 120*110\r\n"
           L"IDC_ASSOCZOV Archives \u00e9\r\n"
           L":MENU MAIN\r\n"
           L"IDM_OPEN Open\r\n"
           L":DIRECTION RTL\r\n"
           L":strings\r\n"
           L":STRINGS\r\n"
           L"IDS_BETA Beta\r\n";
}

// Bytes that mean something to the format.
constexpr unsigned char Interesting[] = {0,   '\r', '\n', '\\', '"',  ':',  ' ',  '\t',
                                         ',', '*',  'A',  'm',  0xFF, 0xFE, 0x80, 0x7F};

class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

    unsigned char Byte() {
        return Below(2) ? Interesting[Below(std::size(Interesting))]
                        : static_cast<unsigned char>(random_() & 0xFF);
    }

    void Mutate(std::string& bytes) {
        const std::size_t steps = 1 + Below(4);
        for (std::size_t step = 0; step < steps; ++step) {
            switch (Below(6)) {
            case 0: // flip bytes
                for (std::size_t i = 1 + Below(8); i > 0 && !bytes.empty(); --i) {
                    char& b = bytes[Below(bytes.size())];
                    b = static_cast<char>(Below(2) ? Byte() : (b ^ (1 << Below(8))));
                }
                break;
            case 1: // cut
                bytes.resize(Below(bytes.size() + 1));
                break;
            case 2: { // repeat a slice
                if (bytes.empty())
                    break;
                const std::size_t from = Below(bytes.size());
                const std::size_t length =
                    1 + Below(std::min<std::size_t>(bytes.size() - from, 512));
                const std::string slice = bytes.substr(from, length);
                std::string repeated;
                for (std::size_t i = 1 + Below(64); i > 0; --i)
                    repeated += slice;
                bytes.insert(Below(bytes.size() + 1), repeated);
                break;
            }
            case 3: { // insert random bytes
                std::string inserted;
                for (std::size_t i = 1 + Below(32); i > 0; --i)
                    inserted += static_cast<char>(Byte());
                bytes.insert(Below(bytes.size() + 1), inserted);
                break;
            }
            case 4: { // a long run without line breaks, past the value and key limits
                const std::size_t length = Below(2) ? 60000 + Below(20000) : 90 + Below(20);
                const char fill = static_cast<char>(Below(2) ? 'a' + Below(26) : Byte());
                bytes.insert(Below(bytes.size() + 1), std::string(length, fill));
                break;
            }
            case 5: { // shift everything, the marker across the search blocks
                std::string header(Below(2 * MarkerSearchBlock + 64), '-');
                for (char& c : header)
                    if (Below(16) == 0)
                        c = static_cast<char>(Byte());
                bytes.insert(0, header);
                break;
            }
            }
        }
    }

  private:
    std::mt19937 random_;
};

// What any parse must leave behind, however damaged the file.
void CheckInvariants(const LanguageStore& store) {
    std::size_t totalUnits = 0;
    for (const LanguageEntry& entry : store.Entries()) {
        ASSERT_FALSE(entry.name.empty());
        ASSERT_LE(entry.name.size(), MaxEntryNameLength) << entry.name;
        ASSERT_EQ(entry.name.find('\0'), std::string::npos);
        ASSERT_TRUE(entry.name.starts_with("s:") || entry.name[0] == '$' || entry.name[0] == '@')
            << entry.name;
        ASSERT_LE(entry.text.size(), MaxValueLength);
        ASSERT_EQ(entry.text.find(L'\0'), std::wstring::npos);
        totalUnits += entry.text.size();

        // Every stored name is found; the text comes back cut and terminated, and nothing is
        // written past the size given.
        constexpr std::size_t size = 8;
        wchar_t buffer[size + 4];
        std::fill(std::begin(buffer), std::end(buffer), wchar_t{0xFFFF});
        ASSERT_TRUE(FindTextByName(store, entry.name.c_str(), buffer, size)) << entry.name;
        const LanguageEntry* found = store.Find(entry.name);
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(found->name, entry.name);
        const std::size_t length = std::min(found->text.size(), size - 1);
        ASSERT_EQ(std::wstring(buffer, length), found->text.substr(0, length));
        ASSERT_EQ(buffer[length], L'\0');
        for (std::size_t i = size; i < std::size(buffer); ++i)
            ASSERT_EQ(buffer[i], wchar_t{0xFFFF});
    }
    ASSERT_LE(totalUnits, MaxMessagesUnits);
}

TEST(LanguageFuzz, DamagedFilesNeverBreakTheReader) {
    const std::string bases[] = {AnsiBytes(BaseText()), Utf16Bytes(BaseText(), true)};
    for (const std::string& base : bases) {
        LanguageStore store;
        ASSERT_TRUE(test::ParseBytes(base, store));
        ASSERT_GT(store.Entries().size(), 10u);
    }

    TempFolder folder(L"fuzz");
    const std::wstring path = folder / L"uninstall.lng";
    const std::optional<std::uint32_t> seed = test::FuzzSeed(FixedSeed);
    ASSERT_TRUE(seed) << "TOLVIK_FUZZ_SEED is not a 32-bit number";
    Mutator mutator(*seed);
    const int iterations = static_cast<int>(test::FuzzIterations(DefaultIterations));
    std::size_t parsed = 0, entries = 0;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        SCOPED_TRACE(testing::Message()
                     << "TOLVIK_FUZZ_SEED=" << *seed << ", iteration " << iteration);
        std::string bytes = bases[mutator.Below(2)];
        mutator.Mutate(bytes);
        ASSERT_TRUE(WriteFileBytes(path, bytes));

        LanguageStore store;
        const bool found = ParseLanguageFileInto(path, store);
        if (!found) {
            ASSERT_TRUE(store.Empty());
        }
        parsed += found;
        entries += store.Entries().size();
        CheckInvariants(store);
        if (testing::Test::HasFatalFailure())
            return;

        // The same bytes always give the same entries.
        if (iteration % 16 == 0) {
            LanguageStore again;
            ASSERT_EQ(ParseLanguageFileInto(path, again), found);
            ASSERT_EQ(again.Entries().size(), store.Entries().size());
            for (std::size_t i = 0; i < store.Entries().size(); ++i) {
                ASSERT_EQ(again.Entries()[i].name, store.Entries()[i].name);
                ASSERT_EQ(again.Entries()[i].text, store.Entries()[i].text);
            }
        }
    }
    // Most damaged files still hold a marker: the mutations must not all miss the parser.
    EXPECT_GT(parsed, static_cast<std::size_t>(iterations) / 4);
    EXPECT_GT(entries, static_cast<std::size_t>(iterations));
    RecordProperty("seed", std::to_string(*seed));
    RecordProperty("files", iterations);
    RecordProperty("parsed", static_cast<int>(parsed));
}

} // namespace
} // namespace tolvik
