// Lookups on the store: buffers are cut and terminated, names come from the name table, and the
// process-wide store that the rest of the program asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/language_file.h"
#include "localization/language_names.h"
#include "common/language_test_support.h"
#include "localization/strings.h"

namespace tolvik {
namespace {

using test::NarrowFile;
using test::ParseBytes;
using test::TempFolder;
using test::TextOf;
using test::WriteFileBytes;

constexpr wchar_t Guard = 0xFFFF;

TEST(LanguageLookup, TextIsCutToTheBufferAndTerminated) {
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_A Hello\r\nIDS_E \r\n"), store));
    struct Case {
        const char* name;
        std::size_t size;
        std::wstring_view expected;
    };
    const Case cases[] = {
        {"s:IDS_A", 1, L""},      {"s:IDS_A", 2, L"H"},      {"s:IDS_A", 5, L"Hell"},
        {"s:IDS_A", 6, L"Hello"}, {"s:IDS_A", 64, L"Hello"}, {"s:IDS_E", 4, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " size " << c.size);
        std::vector<wchar_t> buffer(c.size + 8, Guard);
        ASSERT_TRUE(FindTextByName(store, c.name, buffer.data(), c.size));
        EXPECT_EQ(std::wstring(buffer.data()), c.expected);
        // Nothing is written past the size given.
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.size), buffer.end(),
                                [](wchar_t u) { return u == Guard; }));
    }

    // A size of 0 finds the entry and writes nothing; a miss leaves the buffer alone.
    wchar_t buffer[4] = {Guard, Guard, Guard, Guard};
    EXPECT_TRUE(FindTextByName(store, "s:IDS_A", buffer, 0));
    EXPECT_FALSE(FindTextByName(store, "s:IDS_B", buffer, 4));
    EXPECT_FALSE(FindTextByName(store, "", buffer, 4));
    EXPECT_FALSE(FindTextByName(store, nullptr, buffer, 4));
    EXPECT_TRUE(
        std::all_of(std::begin(buffer), std::end(buffer), [](wchar_t u) { return u == Guard; }));
}

TEST(LanguageLookup, NamesById) {
    LanguageStore store;
    char name[LanguageNameSize];
    std::memset(name, 'x', sizeof(name));
    // Nothing is found while the store is empty, even for names the table has.
    EXPECT_FALSE(FindNameById(store, "s", 5101, name));
    EXPECT_EQ(name[0], 'x');

    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_UNRELATED x"), store));
    ASSERT_TRUE(FindNameById(store, "s", 5101, name));
    EXPECT_STREQ(name, "s:IDS_UNINSTTITLE");
    ASSERT_TRUE(FindNameById(store, "$SETUPCONTEXTITEMS", IDC_CONTEXTEXTRACTSEPARATE, name));
    EXPECT_STREQ(name, "$SETUPCONTEXTITEMS:IDC_CONTEXTEXTRACTSEPARATE");

    std::memset(name, 'x', sizeof(name));
    EXPECT_FALSE(FindNameById(store, "s", 9999, name));
    EXPECT_FALSE(FindNameById(store, nullptr, 5101, name));
    EXPECT_EQ(name[0], 'x');
}

TEST(LanguageLookup, StringsById) {
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(NarrowFile("IDS_UNINSTTITLE Entfernen\r\n"
                                      "IDS_WARN32BIT Warnung\r\n"
                                      "IDS_SETTINGSWARN \r\n"
                                      ":DIALOG SETUPDLG\r\n"
                                      "IDC_ASSOCJAR JAR\r\n"
                                      ":STRINGS\r\n"
                                      "IDS_ASSOCJAR JAR\r\n"
                                      "IDS_5111 JAR\r\n"),
                           store));
    struct Case {
        int id;
        std::optional<std::wstring_view> text;
    };
    const Case cases[] = {
        {5101, L"Entfernen"},
        {IDS_WARN32BIT, L"Warnung"},
        // An empty text is still a text.
        {5109, L""},
        // The table has no string name for 5111: lines that look like it do not count.
        {5111, std::nullopt},
        // In the table, but not in the file.
        {5102, std::nullopt},
        {0, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        wchar_t buffer[32] = {Guard};
        const bool found = FindLanguageString(store, c.id, buffer, std::size(buffer));
        ASSERT_EQ(found, c.text.has_value());
        if (found) {
            EXPECT_EQ(std::wstring(buffer), *c.text);
        } else {
            EXPECT_EQ(buffer[0], Guard);
        }
    }
}

TEST(LanguageLookup, DialogTexts) {
    LanguageStore store;
    ASSERT_TRUE(ParseBytes(NarrowFile(":DIALOG SETUPDLG\r\n"
                                      "CAPTION  Tolvik einrichten\r\n"
                                      "SIZE 120*110\r\n"
                                      ":DIALOG DONEDLG\r\n"
                                      "CAPTION Fertig\r\n"),
                           store));
    struct Case {
        const wchar_t* dialog;
        const wchar_t* key;
        std::optional<std::wstring_view> text;
    };
    const std::wstring longDialog(200, L'D');
    const Case cases[] = {
        {L"SETUPDLG", L"CAPTION", L"Tolvik einrichten"},
        {L"SETUPDLG", L"SIZE", L"120*110"},
        {L"DONEDLG", L"CAPTION", L"Fertig"},
        {L"DONEDLG", L"SIZE", std::nullopt},
        {L"setupdlg", L"CAPTION", std::nullopt},
        {L"SETUPCONTEXTITEMS", L"CAPTION", std::nullopt},
        {L"", L"CAPTION", std::nullopt},
        {nullptr, L"CAPTION", std::nullopt},
        {L"SETUPDLG", nullptr, std::nullopt},
        // The name is cut to 79 units before the lookup; nothing overruns.
        {longDialog.c_str(), L"CAPTION", std::nullopt},
        {L"SETUPDLG", longDialog.c_str(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dialog ? std::wstring(c.dialog) : L"(null)") << " "
                                        << (c.key ? std::wstring(c.key) : L"(null)"));
        wchar_t buffer[64] = {Guard};
        const bool found = FindDialogText(store, c.dialog, c.key, buffer, std::size(buffer));
        ASSERT_EQ(found, c.text.has_value());
        if (found) {
            EXPECT_EQ(std::wstring(buffer), *c.text);
        } else {
            EXPECT_EQ(buffer[0], Guard);
        }
    }
}

// Restores the process-wide store and reading direction after a test that changes them.
class ProcessStoreGuard {
  public:
    ProcessStoreGuard() : rightToLeft_(IsRightToLeft()) { ClearLanguageStore(); }
    ~ProcessStoreGuard() {
        ClearLanguageStore();
        SetRightToLeft(rightToLeft_);
    }
    ProcessStoreGuard(const ProcessStoreGuard&) = delete;
    ProcessStoreGuard& operator=(const ProcessStoreGuard&) = delete;

  private:
    bool rightToLeft_;
};

// A file beside the test executable, removed again at the end of the test.
class FileBesideExe {
  public:
    explicit FileBesideExe(std::string_view bytes)
        : name_(L"lngtest-" + std::to_wstring(GetCurrentProcessId()) + L".lng"),
          path_(test::BinFile(name_)) {
        EXPECT_TRUE(WriteFileBytes(path_, bytes));
    }
    ~FileBesideExe() { DeleteFileW(path_.c_str()); }
    FileBesideExe(const FileBesideExe&) = delete;
    FileBesideExe& operator=(const FileBesideExe&) = delete;
    const std::wstring& Name() const { return name_; }

  private:
    std::wstring name_;
    std::wstring path_;
};

// A language file is named by its full path; a bare name names nothing, not even a file in the
// current folder or beside the executable.
TEST(LanguageLookup, ProcessStoreReadsAFullPathOnly) {
    ProcessStoreGuard guard;
    FileBesideExe file(NarrowFile("IDS_UNINSTTITLE Entfernen\r\n"
                                  ":DIALOG SETUPDLG\r\n"
                                  "CAPTION Einrichtung\r\n"));
    EXPECT_FALSE(HasLanguageEntries());
    ParseLanguageFile(file.Name());
    EXPECT_FALSE(HasLanguageEntries()) << "a bare name";
    ParseLanguageFile(test::BinFile(file.Name()));
    ASSERT_TRUE(HasLanguageEntries());

    wchar_t buffer[32];
    ASSERT_TRUE(FindLanguageString(5101, buffer, std::size(buffer)));
    EXPECT_STREQ(buffer, L"Entfernen");
    ASSERT_TRUE(FindDialogText(L"SETUPDLG", L"CAPTION", buffer, std::size(buffer)));
    EXPECT_STREQ(buffer, L"Einrichtung");
    ASSERT_TRUE(FindTextByName("$SETUPDLG:CAPTION", buffer, std::size(buffer)));
    EXPECT_STREQ(buffer, L"Einrichtung");
    char name[LanguageNameSize];
    ASSERT_TRUE(FindNameById("$SETUPDLG", 5102, name));
    EXPECT_STREQ(name, "$SETUPDLG:IDC_ASSOCZIP");

    ClearLanguageStore();
    EXPECT_FALSE(HasLanguageEntries());
    EXPECT_FALSE(FindLanguageString(5101, buffer, std::size(buffer)));
    EXPECT_FALSE(FindNameById("$SETUPDLG", 5102, name));
}

TEST(LanguageLookup, ProcessStoreAppliesTheDirection) {
    ProcessStoreGuard guard;
    TempFolder folder(L"lng");
    struct Case {
        std::string_view lines;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {":DIRECTION RTL\r\nIDS_A x", false, true},
        {":DIRECTION LTR\r\nIDS_A x", true, false},
        {":DIRECTION Hebrew\r\nIDS_A x", true, false},
        // Without a directive the direction stays as it was.
        {"IDS_A x", true, true},
        {"IDS_A x", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.lines)));
        const std::wstring path = folder / L"uninstall.lng";
        ASSERT_TRUE(WriteFileBytes(path, NarrowFile(c.lines)));
        SetRightToLeft(c.before);
        ParseLanguageFile(path);
        EXPECT_TRUE(HasLanguageEntries());
        EXPECT_EQ(IsRightToLeft(), c.after);
    }

    // A missing file leaves an empty store and the direction alone.
    SetRightToLeft(true);
    ParseLanguageFile(folder / L"missing.lng");
    EXPECT_FALSE(HasLanguageEntries());
    EXPECT_TRUE(IsRightToLeft());
}

TEST(LanguageLookup, FileOpenForWritingElsewhereIsStillRead) {
    TempFolder folder(L"lng");
    const std::wstring path = folder / L"uninstall.lng";
    ASSERT_TRUE(WriteFileBytes(path, NarrowFile("IDS_A shared")));
    HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    LanguageStore store;
    EXPECT_TRUE(ParseLanguageFileInto(path, store));
    EXPECT_EQ(TextOf(store, "s:IDS_A"), L"shared");
    CloseHandle(writer);
}

} // namespace
} // namespace tolvik
