// Randomised robustness checks for the text decoders: valid inputs are mutated (bits flipped,
// bytes set, ranges cut, repeated or inserted) from a fixed seed, and each result is checked
// against invariants and against independent decoders. Inputs lie directly before an
// inaccessible page, so a read past their end faults at once.
//
// TOLVIK_FUZZ_ITERATIONS sets the number of inputs per test (default 2000) for longer runs, and
// TOLVIK_FUZZ_SEED another seed; a failure names the seed and the iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "files/text.h"

namespace tolvik {
namespace {

using namespace std::literals;

constexpr std::size_t kDefaultIterations = 2000;
constexpr std::size_t kMaxInputSize = 20000;
constexpr std::uint32_t kSeed = 0x70C1A5u;

// Bytes that mean something to the decoders.
constexpr unsigned char kInteresting[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x41, 0x7F, 0x80,
                                          0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xBB,
                                          0xF0, 0xF4, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

    unsigned char Byte() {
        return Below(2) ? kInteresting[Below(sizeof kInteresting)]
                        : static_cast<unsigned char>(rng_());
    }

    std::string Mutate(std::string s) {
        const std::size_t rounds = 1 + Below(6);
        for (std::size_t r = 0; r < rounds; ++r) {
            switch (Below(6)) {
            case 0: // flip a bit
                if (!s.empty())
                    s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
                break;
            case 1: // set a byte
                if (!s.empty())
                    s[Below(s.size())] = static_cast<char>(Byte());
                break;
            case 2: { // cut a range
                std::size_t at = Below(s.size() + 1);
                s.erase(at, Below(s.size() - at + 1));
                break;
            }
            case 3: // cut the end
                s.resize(Below(s.size() + 1));
                break;
            case 4: { // repeat a range
                std::size_t at = Below(s.size() + 1);
                std::size_t length = Below(std::min<std::size_t>(s.size() - at, 64) + 1);
                std::string piece = s.substr(at, length);
                for (std::size_t times = 1 + Below(4); times > 0; --times)
                    s.insert(Below(s.size() + 1), piece);
                break;
            }
            default: { // insert bytes
                std::size_t at = Below(s.size() + 1);
                for (std::size_t count = 1 + Below(4); count > 0; --count)
                    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<char>(Byte()));
                break;
            }
            }
        }
        if (s.size() > kMaxInputSize)
            s.resize(kMaxInputSize);
        return s;
    }

  private:
    std::mt19937 rng_;
};

// A buffer whose end touches an inaccessible page: Place puts bytes right before it.
class GuardedMemory {
  public:
    explicit GuardedMemory(std::size_t capacity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        usable_ = (capacity + page_ - 1) / page_ * page_;
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, usable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ == nullptr || !VirtualProtect(base_ + usable_, page_, PAGE_NOACCESS, &old))
            ADD_FAILURE() << "guard page not set up";
    }
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;
    ~GuardedMemory() {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    const unsigned char* Place(const std::string& bytes) {
        unsigned char* at = base_ + usable_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

  private:
    std::size_t page_ = 0;
    std::size_t usable_ = 0;
    unsigned char* base_ = nullptr;
};

// Well-formed in lead and continuation bytes, five- and six-byte forms included; written from
// byte ranges rather than bit counts.
bool ReferenceValidUtf8(const std::string& bytes) {
    std::size_t pending = 0;
    for (unsigned char b : bytes) {
        const bool continuation = b >= 0x80 && b <= 0xBF;
        if (pending > 0) {
            if (!continuation)
                return false;
            --pending;
        } else if (b <= 0x7F) {
        } else if (continuation || b >= 0xFE) {
            return false;
        } else if (b <= 0xDF) {
            pending = 1;
        } else if (b <= 0xEF) {
            pending = 2;
        } else if (b <= 0xF7) {
            pending = 3;
        } else if (b <= 0xFB) {
            pending = 4;
        } else {
            pending = 5;
        }
    }
    return pending == 0;
}

// Strict UTF-8 as Windows decodes it, or false when Windows rejects it (overlong forms,
// surrogates and code points above U+10FFFF included).
bool WindowsStrictUtf8(const std::string& bytes, std::wstring& out) {
    out.clear();
    if (bytes.empty())
        return true;
    const int length = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, out.data(),
                               n) == n;
}

// Lines of a decoded text: cut at the first 0, CR and LF break lines, blanks at the end go,
// empty lines go.
std::vector<std::wstring> ReferenceLines(std::wstring text) {
    text = text.substr(0, text.find(L'\0'));
    std::vector<std::wstring> lines;
    std::wstring current;
    auto finish = [&] {
        while (!current.empty() && (current.back() == L' ' || current.back() == L'\t'))
            current.pop_back();
        if (!current.empty())
            lines.push_back(current);
        current.clear();
    };
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n')
            finish();
        else
            current += c;
    }
    finish();
    return lines;
}

std::string Utf16(std::wstring_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t unit : text) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

std::vector<std::string> Utf8Seeds() {
    return {
        "plain ascii text",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF end",
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80",
        "line one\r\n\tline two \t\r\n\r\n",
        std::string(300, 'x') + "\xE2\x82\xAC",
    };
}

std::vector<std::string> FileSeeds() {
    std::string big;
    for (int i = 0; i < 600; ++i)
        big += "  line " + std::to_string(i) + " \t\r\n";
    std::string bigUtf8 = "\xEF\xBB\xBF";
    for (int i = 0; i < 500; ++i)
        bigUtf8 += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x\n";
    return {
        "",
        "  abc \t\r\n\r\ndef",
        "one\r\ntwo\0three"s,
        "\xFF\xFE",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF"
        "caf\xC3\xA9\r\n\xF0\x9F\x98\x80 x \t\n",
        "\xEF\xBB\xBF"
        "ab\xFC\x84\x80\x80\x80\x80"
        "cd",
        Utf16(L"first line\r\n\t second \t\r\n\x20AC\xD83D\xDE00", false),
        Utf16(L"first line\r\n\t second \t\r\n\x20AC\xD83D\xDE00", true),
        big,
        bigUtf8,
    };
}

TEST(TextFuzz, IsValidUtf8AgreesWithReference) {
    const std::size_t iterations = test::FuzzIterations(kDefaultIterations);
    const std::optional<std::uint32_t> seed = test::FuzzSeed(kSeed);
    ASSERT_TRUE(seed) << "TOLVIK_FUZZ_SEED is not a 32-bit number";
    Mutator mutator(*seed);
    GuardedMemory memory(kMaxInputSize);
    const std::vector<std::string> seeds = Utf8Seeds();
    std::size_t valid = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        SCOPED_TRACE(testing::Message() << "TOLVIK_FUZZ_SEED=" << *seed << ", iteration " << i);
        const std::string input = mutator.Mutate(seeds[i % seeds.size()]);
        const unsigned char* placed = memory.Place(input);
        const bool result = IsValidUtf8(placed, input.size());
        ASSERT_EQ(result, ReferenceValidUtf8(input))
            << "iteration " << i << ": " << testing::PrintToString(input);
        valid += result;
        // The encoding detection looks at the same bytes, also right up to the guard page.
        const TextEncoding encoding = DetectTextEncoding(placed, input.size());
        if (encoding == TextEncoding::Utf8) {
            ASSERT_EQ(input.substr(0, 3), "\xEF\xBB\xBF");
        }
        if (encoding == TextEncoding::Utf16) {
            ASSERT_TRUE(input.rfind("\xFF\xFE", 0) == 0 || input.rfind("\xFE\xFF", 0) == 0);
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(valid, 0u);
    EXPECT_LT(valid, iterations);
}

TEST(TextFuzz, Utf8ToWideStaysInsideItsBuffer) {
    constexpr std::size_t kGuards = 8;
    constexpr wchar_t kGuard = 0xBEEF;
    const std::size_t iterations = test::FuzzIterations(kDefaultIterations);
    const std::optional<std::uint32_t> seed = test::FuzzSeed(kSeed);
    ASSERT_TRUE(seed) << "TOLVIK_FUZZ_SEED is not a 32-bit number";
    Mutator mutator(*seed + 1);
    GuardedMemory memory(kMaxInputSize + 1);
    const std::vector<std::string> seeds = Utf8Seeds();
    std::size_t strictInputs = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        SCOPED_TRACE(testing::Message() << "TOLVIK_FUZZ_SEED=" << *seed << ", iteration " << i);
        const std::string input = mutator.Mutate(seeds[i % seeds.size()]);
        // The terminating 0 is the last readable byte.
        const char* placed = reinterpret_cast<const char*>(memory.Place(input + '\0'));
        const std::string text = input.substr(0, input.find('\0'));

        // With room for everything.
        std::vector<wchar_t> full(text.size() + 1 + kGuards, kGuard);
        const bool fullResult = Utf8ToWide(placed, full.data(), text.size() + 1);
        for (std::size_t g = text.size() + 1; g < full.size(); ++g)
            ASSERT_EQ(full[g], kGuard) << testing::PrintToString(input);
        const std::wstring decoded(full.data(), std::wcslen(full.data()));
        ASSERT_LE(decoded.size(), text.size());

        std::wstring strict;
        if (WindowsStrictUtf8(text, strict)) {
            ++strictInputs;
            ASSERT_TRUE(fullResult) << testing::PrintToString(input);
            ASSERT_EQ(decoded, strict) << testing::PrintToString(input);
        }

        // With a random, often too small, buffer: a terminated prefix of the full decoding.
        const std::size_t size = mutator.Below(text.size() + 3);
        std::vector<wchar_t> small(size + kGuards, kGuard);
        const bool smallResult = Utf8ToWide(placed, small.data(), size);
        for (std::size_t g = size; g < small.size(); ++g)
            ASSERT_EQ(small[g], kGuard) << "size " << size << " " << testing::PrintToString(input);
        if (size == 0)
            continue;
        const auto terminator =
            std::find(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(size), L'\0');
        ASSERT_NE(terminator, small.begin() + static_cast<std::ptrdiff_t>(size));
        const std::wstring prefix(small.begin(), terminator);
        ASSERT_EQ(decoded.substr(0, prefix.size()), prefix);
        if (!smallResult) {
            ASSERT_FALSE(fullResult);
        }
        if (size >= text.size() + 1) {
            ASSERT_EQ(smallResult, fullResult);
        }
    }
    EXPECT_GT(strictInputs, 0u);
}

TEST(TextFuzz, ReadTextLinesGivesCleanLines) {
    const std::size_t iterations = test::FuzzIterations(kDefaultIterations);
    const std::optional<std::uint32_t> seed = test::FuzzSeed(kSeed);
    ASSERT_TRUE(seed) << "TOLVIK_FUZZ_SEED is not a 32-bit number";
    Mutator mutator(*seed + 2);
    test::TempFolder folder{L"fuzz"};
    const std::wstring path = folder / L"input.txt";
    const std::vector<std::string> seeds = FileSeeds();
    std::size_t checkedExactly = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        SCOPED_TRACE(testing::Message() << "TOLVIK_FUZZ_SEED=" << *seed << ", iteration " << i);
        const std::string input = mutator.Mutate(seeds[i % seeds.size()]);
        // Described only when a check fails.
        auto where = [&] {
            return testing::Message()
                   << "iteration " << i << ": " << testing::PrintToString(input.substr(0, 200));
        };
        ASSERT_TRUE(test::WriteFileBytes(path, input)) << where();
        StringList list;
        ASSERT_TRUE(ReadTextLines(path, list)) << where();

        std::vector<std::wstring> lines;
        std::size_t units = 0;
        const wchar_t* line = nullptr;
        while (NextString(list, &line)) {
            const std::wstring s = line;
            ASSERT_FALSE(s.empty()) << where();
            ASSERT_NE(s.back(), L' ') << where();
            ASSERT_NE(s.back(), L'\t') << where();
            ASSERT_EQ(s.find_first_of(L"\r\n"), std::wstring::npos) << where();
            units += s.size();
            lines.push_back(s);
        }
        ASSERT_EQ(lines.size(), list.count) << where();
        ASSERT_LE(units, input.size()) << where();

        // Where an independent decoding exists, the lines must be exactly its lines.
        const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
        std::wstring reference;
        bool haveReference = false;
        switch (DetectTextEncoding(bytes, input.size())) {
        case TextEncoding::Ansi: {
            const std::string text = input.substr(0, input.find('\0'));
            if (text.empty()) {
                haveReference = true;
                break;
            }
            const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                              nullptr, 0);
            reference.resize(static_cast<std::size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                reference.data(), n);
            haveReference = true;
            break;
        }
        case TextEncoding::Utf16: {
            const bool bigEndian = bytes[0] == 0xFE;
            for (std::size_t at = 2; at + 1 < input.size(); at += 2) {
                const unsigned hi = bigEndian ? bytes[at] : bytes[at + 1];
                const unsigned lo = bigEndian ? bytes[at + 1] : bytes[at];
                reference += static_cast<wchar_t>(hi << 8 | lo);
            }
            haveReference = true;
            break;
        }
        case TextEncoding::Utf8: {
            const std::string body = input.substr(3);
            haveReference = WindowsStrictUtf8(body.substr(0, body.find('\0')), reference);
            break;
        }
        }
        if (haveReference) {
            ++checkedExactly;
            ASSERT_EQ(lines, ReferenceLines(reference)) << where();
        }
    }
    EXPECT_GT(checkedExactly, iterations / 2);
}

} // namespace
} // namespace tolvik
