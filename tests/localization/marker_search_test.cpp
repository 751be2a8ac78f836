// Finding the messages marker: at any byte offset, in either form, across the blocks the file is
// searched in, and only within the searched range.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "localization/language_file.h"
#include "common/language_test_support.h"

namespace tolvik {
namespace {

using test::Filler;
using test::NarrowMarkerLine;
using test::ParseBytes;
using test::TempFolder;
using test::TextOf;
using test::Utf16Bytes;
using test::WideMarkerLine;

// offset bytes of header, then the marker line and one entry in the chosen form.
std::string FileWithMarkerAt(std::size_t offset, bool wide) {
    std::string bytes = Filler(offset);
    if (wide)
        bytes += Utf16Bytes(std::wstring(WideMarkerLine) + L"\r\nIDS_A found\r\n");
    else
        bytes += std::string(NarrowMarkerLine) + "\r\nIDS_A found\r\n";
    return bytes;
}

void ExpectFoundAt(std::size_t offset, bool wide) {
    SCOPED_TRACE(testing::Message() << (wide ? "UTF-16" : "8-bit") << " marker at " << offset);
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(FileWithMarkerAt(offset, wide), store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"found");
    // The header's lines never become entries.
    EXPECT_EQ(store.Entries().size(), 1u);
}

TEST(MarkerSearch, HeaderOfSeveralKilobytesIsSkipped) {
    for (bool wide : {false, true})
        ExpectFoundAt(6000, wide);

    // A UTF-16 file whose header is UTF-16 text too, after the byte-order mark.
    std::wstring header;
    for (int i = 0; i < 200; ++i)
        header += L"IDS_HEADER line " + std::to_wstring(i) + L" of the header\r\n";
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(Utf16Bytes(header + L"***messages***\r\nIDS_A found", true), store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"found");
    EXPECT_EQ(store.Entries().size(), 1u);
}

TEST(MarkerSearch, FoundAtTheStartAndAtOddOffsets) {
    for (std::size_t offset : {0u, 1u, 2u, 3u, 5u, 77u, 1001u})
        for (bool wide : {false, true})
            ExpectFoundAt(offset, wide);
}

TEST(MarkerSearch, FoundAcrossSearchBlockBoundaries) {
    // Every offset from which a marker of either form overlaps the end of the first, second or
    // fourth 8,192-byte block, and a little more on each side.
    std::vector<std::size_t> offsets;
    for (std::size_t boundary : {MarkerSearchBlock, 2 * MarkerSearchBlock, 4 * MarkerSearchBlock})
        for (std::size_t offset = boundary - 64; offset <= boundary + 8; ++offset)
            offsets.push_back(offset);
    for (std::size_t offset : offsets)
        for (bool wide : {false, true})
            ExpectFoundAt(offset, wide);
}

TEST(MarkerSearch, MarkerMustBeginWithinTheSearchedRange) {
    const std::size_t last = static_cast<std::size_t>(MarkerSearchRange) - 1;
    for (bool wide : {false, true}) {
        // Beginning on the range's last byte it still counts, though it runs past the range.
        ExpectFoundAt(last, wide);

        SCOPED_TRACE(wide ? "UTF-16" : "8-bit");
        LanguageStore store;
        EXPECT_FALSE(ParseBytes(FileWithMarkerAt(last + 1, wide), store));
        EXPECT_TRUE(store.Empty());
    }
}

TEST(MarkerSearch, FirstMarkerDecidesTheEncoding) {
    // A UTF-16 marker before an 8-bit one: the section is UTF-16 and the 8-bit bytes after it
    // are one garbled line.
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(Filler(100) + Utf16Bytes(L"***messages***\r\nIDS_A wide\r\n") +
                               "\r\n***messages***\r\nIDS_A narrow\r\n",
                           store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"wide");
    EXPECT_EQ(store.Entries().size(), 1u);

    // An 8-bit marker first: the section is 8-bit text and ends at the first 0 byte of the
    // UTF-16 text after it.
    ASSERT_TRUE(ParseBytes(Filler(100) + "***messages***\r\nIDS_A narrow\r\n" +
                               Utf16Bytes(L"***messages***\r\nIDS_B wide\r\n"),
                           store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"narrow");
    EXPECT_EQ(store.Entries().size(), 1u);
}

TEST(MarkerSearch, ThirteenCharactersMakeTheMarker) {
    struct Case {
        std::string_view marker;
        bool found;
    };
    const Case cases[] = {
        {"***messages**", true},    {"***messages***", true},   {"***messages**anything", true},
        {"**messages***", false},   {"***Messages***", false},  {"***messages*", false},
        {"*** messages***", false}, {"***messagess***", false},
    };
    for (bool wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (wide ? "UTF-16 " : "8-bit ") << c.marker);
            std::string bytes = "header\r\n";
            if (wide) {
                std::wstring marker(c.marker.begin(), c.marker.end());
                bytes += Utf16Bytes(marker + L"\r\nIDS_A x", true);
            } else {
                bytes += std::string(c.marker) + "\r\nIDS_A x";
            }
            LanguageStore store;
            EXPECT_EQ(ParseBytes(bytes, store), c.found);
            EXPECT_EQ(TextOf(store, "s:IDS_A").has_value(), c.found);
        }
    }
}

TEST(MarkerSearch, BigEndianTextIsMetOneByteLaterAsLittleEndian) {
    // Big-endian units of characters below U+0100, read from one byte on, are little-endian
    // units: the search meets the marker there and the ASCII lines read as usual.
    const std::wstring text = L"\xFEFF***messages***\r\nIDS_A x\r\nIDS_B \u00e9\r\n";
    std::string bytes;
    for (wchar_t c : text) {
        bytes += static_cast<char>((c >> 8) & 0xFF);
        bytes += static_cast<char>(c & 0xFF);
    }
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(bytes, store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"x");
    EXPECT_EQ(TextOf(store, "s:IDS_B"), L"\u00e9");
}

TEST(MarkerSearch, FilesWithoutAMarkerGiveNothing) {
    const std::string files[] = {
        "",
        "IDS_A x\r\nIDS_B y\r\n",
        Filler(3 * MarkerSearchBlock + 5),
        // A marker cut off by the end of the file.
        "header\r\n***messages*",
        Utf16Bytes(L"***messages*", true),
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(testing::Message() << "file of " << bytes.size() << " bytes");
        LanguageStore store;
        EXPECT_FALSE(ParseBytes(bytes, store));
        EXPECT_TRUE(store.Empty());
        EXPECT_FALSE(TextOf(store, "s:IDS_A").has_value());
    }
}

TEST(MarkerSearch, MissingFileGivesNothing) {
    TempFolder folder(L"lng");
    LanguageStore store;
    EXPECT_FALSE(ParseLanguageFileInto(folder / L"missing.lng", store));
    EXPECT_TRUE(store.Empty());
}

TEST(MarkerSearch, AParseReplacesWhatTheStoreHeld) {
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(test::NarrowFile("IDS_A one\r\n:DIRECTION RTL"), store));
    ASSERT_TRUE(ParseBytes(test::NarrowFile("IDS_B two"), store));
    EXPECT_FALSE(TextOf(store, "s:IDS_A").has_value());
    EXPECT_EQ(TextOf(store, "s:IDS_B"), L"two");
    EXPECT_FALSE(store.Direction().has_value());
    EXPECT_FALSE(ParseBytes("no marker", store));
    EXPECT_TRUE(store.Empty());
}

} // namespace
} // namespace tolvik
