// Registry layer: where keys land, reads with their defaults, the 32-bit view, access errors.
// Everything runs against Wine's real registry; every key a case touches is a scratch key.
#include "storage/registry.h"

#include "common/fixtures.h"
#include "storage/registry_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;
const HKEY HKCR = HKEY_CLASSES_ROOT;

constexpr REGSAM kView32 = KEY_WOW64_32KEY;
const std::wstring kClassId = L"CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}";

// Every key the cases of this file write, in both views, removed before and after use.
struct ScratchKeys {
    ScratchRegKey hkcuProduct{HKCU, L"Software\\Tolvik"};
    ScratchRegKey hklmProduct{HKLM, L"Software\\Tolvik"};
    ScratchRegKey hklmProduct32{HKLM, L"Software\\Tolvik", kView32};
    ScratchRegKey hkcuScratch{HKCU, L"Software\\TolvikScratch"};
    ScratchRegKey hklmScratch{HKLM, L"Software\\TolvikScratch"};
    ScratchRegKey hklmScratch32{HKLM, L"Software\\TolvikScratch", kView32};
    ScratchRegKey classType{HKCR, L"TolvikScratch.Type"};
    ScratchRegKey classLead{HKCR, L"TolvikScratch.Lead"};
    ScratchRegKey classId{HKCR, kClassId};
    ScratchRegKey classId32{HKCR, kClassId, kView32};
};

class RegistryTest : public testing::Test {
  protected:
    ScratchKeys keys_;
};

const char* RootName(HKEY root) {
    return root == HKCU ? "HKCU" : root == HKLM ? "HKLM" : root == HKCR ? "HKCR" : "?";
}

std::vector<BYTE> Utf16Bytes(std::wstring_view text, bool terminated) {
    const auto* first = reinterpret_cast<const BYTE*>(text.data());
    std::vector<BYTE> bytes(first, first + text.size() * sizeof(wchar_t));
    if (terminated)
        bytes.insert(bytes.end(), sizeof(wchar_t), 0);
    return bytes;
}

LSTATUS WriteBytes(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                   const std::vector<BYTE>& bytes) {
    return WriteValue(root, path, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Where operations land.

TEST(ComposeRegPath, RelativeRootsUseTheProductKeyOtherRootsTakeThePathAsGiven) {
    struct Case {
        HKEY root;
        const wchar_t* keyPath;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {HKCU, L"Setup", L"Software\\Tolvik\\Setup"},
        {HKCU, L"Setup\\MenuItems", L"Software\\Tolvik\\Setup\\MenuItems"},
        {HKCU, L"", L"Software\\Tolvik"},
        {HKCU, L"\\Software\\Other", L"Software\\Other"},
        {HKCU, L"\\", L""},
        {HKLM, L"Setup", L"Software\\Tolvik\\Setup"},
        {HKLM, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe",
         L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe"},
        {HKCR, L".zip", L".zip"},
        {HKCR, L"\\Tolvik.zip", L"\\Tolvik.zip"},
        {HKCR, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath);
        EXPECT_EQ(ComposeRegPath(c.root, c.keyPath), c.expected);
    }
}

TEST(RegistryPlacement, WritesReadsAndDeletesLandOnTheComposedKey) {
    struct Case {
        HKEY root;
        const wchar_t* keyPath;
        HKEY actualRoot;
        const wchar_t* actualPath;
    };
    const Case cases[] = {
        {HKCU, L"Setup", HKCU, L"Software\\Tolvik\\Setup"},
        {HKCU, L"Setup\\MenuItems", HKCU, L"Software\\Tolvik\\Setup\\MenuItems"},
        {HKCU, L"", HKCU, L"Software\\Tolvik"},
        {HKCU, L"\\Software\\TolvikScratch\\Abs", HKCU, L"Software\\TolvikScratch\\Abs"},
        {HKLM, L"Setup", HKLM, L"Software\\Tolvik\\Setup"},
        {HKLM, L"", HKLM, L"Software\\Tolvik"},
        {HKLM, L"\\Software\\TolvikScratch\\App Paths\\Tolvik.exe", HKLM,
         L"Software\\TolvikScratch\\App Paths\\Tolvik.exe"},
        {HKCR, L"TolvikScratch.Type\\shell\\open", HKLM,
         L"Software\\Classes\\TolvikScratch.Type\\shell\\open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << RootName(c.root) << " " << c.keyPath);
        ScratchKeys keys;
        const std::wstring actual = c.actualPath;

        ASSERT_EQ(SetRegString(c.root, c.keyPath, L"Name", L"text"), 0u);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(ReadValue(c.actualRoot, actual, L"Name", type, data));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(data, Utf16Bytes(L"text", true)); // the terminator is stored

        ASSERT_EQ(SetRegNumber(c.root, c.keyPath, L"Count", 42), 0u);
        DWORD number = 0;
        ASSERT_TRUE(ReadDword(c.actualRoot, actual, L"Count", number));
        EXPECT_EQ(number, 42u);

        ASSERT_EQ(SetRegString(c.root, c.keyPath, L"", L"default value"), 0u);
        std::wstring text;
        ASSERT_TRUE(ReadString(c.actualRoot, actual, L"", text));
        EXPECT_EQ(text, L"default value");

        // Only the named root is written.
        if (c.root == HKCU) {
            EXPECT_FALSE(KeyExists(HKLM, actual));
        }
        if (c.root == HKLM) {
            EXPECT_FALSE(KeyExists(HKCU, actual));
        }

        EXPECT_TRUE(GetRegString(c.root, c.keyPath, L"Name", text, L"missing"));
        EXPECT_EQ(text, L"text");
        EXPECT_EQ(GetRegValueSize(c.root, c.keyPath, L"Name"), 10u);
        EXPECT_EQ(GetRegStringLength(c.root, c.keyPath, L"Name"), 5u);
        EXPECT_TRUE(OpenRegKeyForRead(c.root, c.keyPath));

        DeleteRegValue(c.root, c.keyPath, L"Name");
        EXPECT_FALSE(ReadValue(c.actualRoot, actual, L"Name", type, data));
        EXPECT_TRUE(ReadDword(c.actualRoot, actual, L"Count", number)); // only that value went

        DeleteRegKey(c.root, c.keyPath);
        EXPECT_FALSE(KeyExists(c.actualRoot, actual));
    }
}

TEST_F(RegistryTest, FormsWithoutRootUseTheCurrentUser) {
    ASSERT_EQ(SetRegString(L"Setup", L"Name", L"user"), 0u);
    ASSERT_EQ(SetRegNumber(L"Setup", L"Count", 7), 0u);
    std::wstring text;
    ASSERT_TRUE(ReadString(HKCU, L"Software\\Tolvik\\Setup", L"Name", text));
    EXPECT_EQ(text, L"user");
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\Tolvik\\Setup"));

    EXPECT_TRUE(GetRegString(L"Setup", L"Name", text, L""));
    EXPECT_EQ(text, L"user");
    wchar_t buffer[8] = {};
    EXPECT_TRUE(GetRegStringBuf(L"Setup", L"Name", buffer, L""));
    EXPECT_STREQ(buffer, L"user");
    EXPECT_EQ(GetRegNumber(L"Setup", L"Count", 0), 7u);

    DeleteRegValue(L"Setup", L"Name");
    EXPECT_FALSE(ReadString(HKCU, L"Software\\Tolvik\\Setup", L"Name", text));
}

TEST_F(RegistryTest, ClassPathWithLeadingBackslashIsPassedToWindowsUnchanged) {
    // What Windows itself says about the path with its backslash...
    HKEY raw = nullptr;
    LSTATUS direct = RegCreateKeyExW(HKCR, L"\\TolvikScratch.Lead", 0, nullptr, 0, KEY_WRITE,
                                     nullptr, &raw, nullptr);
    if (direct == ERROR_SUCCESS)
        RegCloseKey(raw);
    ASSERT_NE(direct, ERROR_SUCCESS) << "this Windows accepts the backslash; nothing to tell apart";
    // ...is what the layer reports: it did not strip the backslash and write "TolvikScratch.Lead".
    EXPECT_EQ(SetRegString(HKCR, L"\\TolvikScratch.Lead", L"", L"x"), static_cast<DWORD>(direct));
    EXPECT_FALSE(KeyExists(HKCR, L"TolvikScratch.Lead"));
    EXPECT_FALSE(ClassKeyExists(L"\\TolvikScratch.Lead"));
}

TEST_F(RegistryTest, ClassKeyExistsTellsWhetherTheClassKeyOpens) {
    ASSERT_TRUE(MakeKey(HKCR, L"TolvikScratch.Type\\shell"));
    EXPECT_TRUE(ClassKeyExists(L"TolvikScratch.Type"));
    EXPECT_TRUE(ClassKeyExists(L"TolvikScratch.Type\\shell"));
    EXPECT_FALSE(ClassKeyExists(L"TolvikScratch.Type\\missing"));
    EXPECT_FALSE(ClassKeyExists(L"TolvikScratch.Lead"));
}

// ---------------------------------------------------------------------------------------------
// Key handles.

TEST_F(RegistryTest, CreatedKeysAreWritableAndReadKeysAreNot) {
    DWORD status = 1234;
    UniqueRegKey created = CreateRegKey(HKCU, L"Handles\\Child", status);
    ASSERT_TRUE(created);
    EXPECT_EQ(status, 0u);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(created.Get(), L"One", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof(one)),
              ERROR_SUCCESS);
    EXPECT_TRUE(CloseRegKey(std::move(created)));
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Tolvik\\Handles\\Child"));

    UniqueRegKey read = OpenRegKeyForRead(HKCU, L"Handles");
    ASSERT_TRUE(read);
    wchar_t name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(read.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, L"Child");
    EXPECT_EQ(RegSetValueExW(read.Get(), L"Two", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof(one)),
              ERROR_ACCESS_DENIED);

    UniqueRegKey child = OpenRegKeyForRead(HKCU, L"Handles\\Child");
    ASSERT_TRUE(child);
    DWORD value = 0, bytes = sizeof(value);
    EXPECT_EQ(RegQueryValueExW(child.Get(), L"One", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&value), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    EXPECT_FALSE(OpenRegKeyForRead(HKCU, L"Handles\\Missing"));
    EXPECT_FALSE(CloseRegKey(UniqueRegKey{}));
}

// ---------------------------------------------------------------------------------------------
// Reads and their defaults.

TEST_F(RegistryTest, GetRegStringReturnsTheWholeValueOrTheWholeDefault) {
    struct Case {
        const char* what;
        std::optional<std::vector<BYTE>> stored; // REG_SZ data; none: no such value
        std::wstring defaultText;
        std::wstring expected;
        bool read;
    };
    const std::wstring longest(kRegStringBufferMax - 1, L'L');
    const std::wstring tooLong(kRegStringBufferMax, L'T');
    const std::vector<Case> cases = {
        {"value shorter than the default", Utf16Bytes(L"short", true), std::wstring(40, L'd'),
         L"short", true},
        {"value longer than the default", Utf16Bytes(std::wstring(1000, L'v'), true), L"d",
         std::wstring(1000, L'v'), true},
        {"missing value, long default", std::nullopt, std::wstring(300, L'd'),
         std::wstring(300, L'd'), false},
        {"stored without terminator", Utf16Bytes(L"abc", false), L"", L"abc", true},
        {"empty with terminator", Utf16Bytes(L"", true), L"default", L"", true},
        {"empty without any data", std::vector<BYTE>{}, L"default", L"", true},
        {"text ends at the first terminator", Utf16Bytes(std::wstring(L"ab\0cd", 5), true), L"",
         L"ab", true},
        {"longest value the buffer holds", Utf16Bytes(longest, true), L"", longest, true},
        {"value beyond the buffer limit", Utf16Bytes(tooLong, true), L"default", L"default", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::wstring name = L"Value" + std::to_wstring(i);
        if (c.stored) {
            ASSERT_EQ(WriteBytes(HKCU, L"Software\\Tolvik\\Strings", name, REG_SZ, *c.stored),
                      ERROR_SUCCESS);
        }
        std::wstring out = L"previous contents";
        EXPECT_EQ(GetRegString(HKCU, L"Strings", name, out, c.defaultText), c.read);
        EXPECT_EQ(out, c.expected);
    }

    std::wstring out;
    EXPECT_FALSE(GetRegString(HKCU, L"NoSuchKey", L"Value0", out, L"fallback"));
    EXPECT_EQ(out, L"fallback");
}

TEST_F(RegistryTest, GetRegStringAcceptsItsOwnOutputAsDefault) {
    std::wstring text(500, L'p'); // longer than the small buffer a missing value asks for
    EXPECT_FALSE(GetRegString(HKCU, L"Strings", L"Missing", text, text));
    EXPECT_EQ(text, std::wstring(500, L'p'));

    ASSERT_EQ(WriteString(HKCU, L"Software\\Tolvik\\Strings", L"Present", L"stored"),
              ERROR_SUCCESS);
    EXPECT_TRUE(GetRegString(HKCU, L"Strings", L"Present", text, text));
    EXPECT_EQ(text, L"stored");
}

TEST_F(RegistryTest, GetRegStringBufAlwaysTerminatesWithinTheBuffer) {
    struct Case {
        const char* what;
        std::optional<std::vector<BYTE>> stored;
        std::size_t size;
        const wchar_t* defaultText;
        const wchar_t* expected;
        bool read;
    };
    const Case cases[] = {
        {"no terminator, room to spare", Utf16Bytes(L"abc", false), 10, L"", L"abc", true},
        {"terminated, fills the buffer", Utf16Bytes(L"abc", true), 4, L"", L"abc", true},
        {"no terminator, fills the buffer", Utf16Bytes(L"abcd", false), 4, L"", L"abc", true},
        {"does not fit", Utf16Bytes(L"abcdef", true), 4, L"xy", L"xy", false},
        {"missing, default cut", std::nullopt, 5, L"longdefault", L"long", false},
        {"missing, room for the terminator only", std::nullopt, 1, L"default", L"", false},
    };
    constexpr wchar_t kUntouched = L'#';
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::wstring name = L"Value" + std::to_wstring(i);
        if (c.stored) {
            ASSERT_EQ(WriteBytes(HKCU, L"Software\\Tolvik\\Buffers", name, REG_SZ, *c.stored),
                      ERROR_SUCCESS);
        }
        std::vector<wchar_t> storage(c.size + 4, kUntouched);
        std::span<wchar_t> buffer(storage.data(), c.size);
        EXPECT_EQ(GetRegStringBuf(HKCU, L"Buffers", name, buffer, c.defaultText), c.read);
        ASSERT_EQ(std::wstring(storage.data(), wcsnlen(storage.data(), c.size)), c.expected);
        EXPECT_LT(wcsnlen(storage.data(), c.size), c.size) << "not terminated within the buffer";
        for (std::size_t j = c.size; j < storage.size(); ++j)
            EXPECT_EQ(storage[j], kUntouched) << "written past the buffer at " << j;
    }

    // No room even for a terminator: nothing is written.
    ASSERT_EQ(WriteString(HKCU, L"Software\\Tolvik\\Buffers", L"Empty", L"abc"), ERROR_SUCCESS);
    wchar_t guard[2] = {kUntouched, kUntouched};
    EXPECT_FALSE(GetRegStringBuf(HKCU, L"Buffers", L"Empty", std::span<wchar_t>(guard, 0), L"d"));
    EXPECT_EQ(guard[0], kUntouched);
}

TEST_F(RegistryTest, GetRegNumberFallsBackUnlessFourBytesOrFewerCanBeRead) {
    struct Case {
        const char* what;
        std::optional<DWORD> type; // none: no such value
        std::vector<BYTE> data;
        DWORD expected;
    };
    constexpr DWORD kDefault = 0xDEFA;
    const Case cases[] = {
        {"dword", REG_DWORD, {7, 0, 0, 0}, 7},
        {"dword holding 0", REG_DWORD, {0, 0, 0, 0}, 0},
        {"largest dword", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {"missing", std::nullopt, {}, kDefault},
        {"string of more than 4 bytes", REG_SZ, Utf16Bytes(L"12345", true), kDefault},
        {"no data", REG_BINARY, {}, kDefault},
        {"4 bytes of any type", REG_BINARY, {1, 2, 3, 4}, 0x04030201},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, kDefault},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::wstring name = L"Number" + std::to_wstring(i);
        if (c.type) {
            ASSERT_EQ(WriteBytes(HKCU, L"Software\\Tolvik\\Numbers", name, *c.type, c.data),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(GetRegNumber(L"Numbers", name, kDefault), c.expected);
    }

    EXPECT_EQ(GetRegNumber(L"NoSuchKey", L"Number0", kDefault), kDefault);
    // Always the current user's: the same value under HKLM is not read.
    ASSERT_EQ(SetRegNumber(HKLM, L"Numbers", L"MachineOnly", 5), 0u);
    EXPECT_EQ(GetRegNumber(L"Numbers", L"MachineOnly", kDefault), kDefault);
    ASSERT_EQ(SetRegNumber(HKCU, L"\\Software\\TolvikScratch", L"Elsewhere", 9), 0u);
    EXPECT_EQ(GetRegNumber(L"\\Software\\TolvikScratch", L"Elsewhere", kDefault), 9u);
}

TEST_F(RegistryTest, ValueSizeAndStringLength) {
    ASSERT_EQ(WriteString(HKCU, L"Software\\Tolvik\\Sizes", L"Text", L"abcd"), ERROR_SUCCESS);
    ASSERT_EQ(SetRegNumber(HKCU, L"Sizes", L"Number", 1), 0u);
    EXPECT_EQ(GetRegValueSize(HKCU, L"Sizes", L"Text"), 10u);
    EXPECT_EQ(GetRegStringLength(HKCU, L"Sizes", L"Text"), 5u);
    EXPECT_EQ(GetRegValueSize(HKCU, L"Sizes", L"Number"), 4u);
    EXPECT_EQ(GetRegValueSize(HKCU, L"Sizes", L"Missing"), 0u);
    EXPECT_EQ(GetRegStringLength(HKCU, L"Sizes", L"Missing"), 0u);
    EXPECT_EQ(GetRegValueSize(HKCU, L"NoSuchKey", L"Text"), 0u);
}

// ---------------------------------------------------------------------------------------------
// The 32-bit view.

TEST_F(RegistryTest, View32WritesAndReadsLandInThe32BitView) {
    ASSERT_EQ(WriteString(HKLM, L"Software\\TolvikScratch", L"Bits", L"64"), ERROR_SUCCESS);
    ASSERT_EQ(WriteString(HKLM, L"Software\\TolvikScratch", L"Bits", L"32", kView32),
              ERROR_SUCCESS);
    const std::wstring server = kClassId + L"\\InprocServer32";
    {
        RegView32Scope view32;
        std::wstring text;
        EXPECT_TRUE(GetRegString(HKLM, L"\\Software\\TolvikScratch", L"Bits", text, L""));
        EXPECT_EQ(text, L"32");

        EXPECT_EQ(SetRegString(HKLM, L"\\Software\\TolvikScratch", L"Written", L"in 32"), 0u);
        EXPECT_EQ(SetRegNumber(HKLM, L"Setup", L"Count", 32), 0u);
        EXPECT_EQ(SetRegString(HKCR, server, L"", L"zovext32.dll"), 0u);
        EXPECT_TRUE(OpenRegKeyForRead(HKCR, server));
    }
    std::wstring text;
    EXPECT_TRUE(ReadString(HKLM, L"Software\\WOW6432Node\\TolvikScratch", L"Written", text));
    EXPECT_EQ(text, L"in 32");
    EXPECT_FALSE(ReadString(HKLM, L"Software\\TolvikScratch", L"Written", text));
    DWORD number = 0;
    EXPECT_TRUE(ReadDword(HKLM, L"Software\\WOW6432Node\\Tolvik\\Setup", L"Count", number));
    EXPECT_EQ(number, 32u);
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\Tolvik\\Setup"));
    EXPECT_TRUE(ReadString(HKLM, L"Software\\Classes\\Wow6432Node\\" + server, L"", text));
    EXPECT_EQ(text, L"zovext32.dll");
    EXPECT_FALSE(KeyExists(HKCR, server));

    // Switched off again: back to the default view.
    EXPECT_EQ(SetRegString(HKLM, L"\\Software\\TolvikScratch", L"After", L"64"), 0u);
    EXPECT_TRUE(ReadString(HKLM, L"Software\\TolvikScratch", L"After", text));
    EXPECT_FALSE(ReadString(HKLM, L"Software\\TolvikScratch", L"After", text, kView32));
}

TEST_F(RegistryTest, View32LeavesValueAndTreeDeletionInTheDefaultView) {
    for (REGSAM view : {REGSAM{0}, kView32}) {
        ASSERT_EQ(WriteString(HKLM, L"Software\\TolvikScratch", L"Bits", L"x", view),
                  ERROR_SUCCESS);
        ASSERT_TRUE(MakeKey(HKLM, L"Software\\TolvikScratch\\Leaf", view));
        ASSERT_EQ(WriteString(HKCR, kClassId + L"\\InprocServer32", L"", L"zovext.dll", view),
                  ERROR_SUCCESS);
    }
    // The default view's tree holds a key the 32-bit one lacks.
    ASSERT_TRUE(MakeKey(HKCR, kClassId + L"\\ProgID"));
    EXPECT_TRUE(ClassKeyExists(kClassId));
    {
        RegView32Scope view32;
        DeleteRegValue(HKLM, L"\\Software\\TolvikScratch", L"Bits");
        DeleteRegTree(HKCR, kClassId);
        DeleteRegKey(HKLM, L"\\Software\\TolvikScratch\\Leaf"); // this one follows the view
        EXPECT_FALSE(ClassKeyExists(kClassId));
    }
    std::wstring text;
    EXPECT_FALSE(ReadString(HKLM, L"Software\\TolvikScratch", L"Bits", text));
    EXPECT_TRUE(ReadString(HKLM, L"Software\\TolvikScratch", L"Bits", text, kView32));
    EXPECT_FALSE(KeyExists(HKCR, kClassId));
    EXPECT_TRUE(KeyExists(HKCR, kClassId + L"\\InprocServer32", kView32));
    EXPECT_TRUE(KeyExists(HKLM, L"Software\\TolvikScratch\\Leaf"));
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\TolvikScratch\\Leaf", kView32));
}

// A scope gives back the view that was selected before it, so an inner scope that selects the
// default view leaves the outer one's 32-bit view in place.
TEST_F(RegistryTest, View32ScopesNestAndEachGivesBackTheViewBeforeIt) {
    // Where a write of the HKLM product key lands: 32 or 64.
    auto written = [](const wchar_t* name) {
        EXPECT_EQ(SetRegNumber(HKLM, L"Nesting", name, 1), 0u);
        DWORD number = 0;
        const bool in32 = ReadDword(HKLM, L"Software\\Tolvik\\Nesting", name, number, kView32);
        const bool in64 = ReadDword(HKLM, L"Software\\Tolvik\\Nesting", name, number);
        return in32 && !in64 ? 32 : in64 && !in32 ? 64 : 0;
    };
    ASSERT_FALSE(RegView32());
    {
        RegView32Scope outer;
        EXPECT_EQ(written(L"Outer"), 32);
        {
            RegView32Scope inner(false);
            EXPECT_FALSE(RegView32());
            EXPECT_EQ(written(L"Inner"), 64);
        }
        EXPECT_TRUE(RegView32());
        EXPECT_EQ(written(L"AfterInner"), 32) << "the inner scope switched the outer one off";
        {
            RegView32Scope again;
            EXPECT_EQ(written(L"Again"), 32);
        }
        EXPECT_EQ(written(L"AfterAgain"), 32);
    }
    EXPECT_FALSE(RegView32());
    EXPECT_EQ(written(L"After"), 64);
}

// ---------------------------------------------------------------------------------------------
// Deleting a key only when it is empty.

TEST_F(RegistryTest, KeyIsDeletedOnlyWhenEmpty) {
    const std::wstring leaf = L"Software\\TolvikScratch\\Leaf";
    struct Case {
        const char* label;
        std::function<bool()> fill; // what the key holds (it exists, empty, before)
        bool deleted;
    };
    const Case cases[] = {
        {"empty", [] { return true; }, true},
        {"a value", [&] { return WriteString(HKLM, leaf, L"Name", L"kept") == ERROR_SUCCESS; },
         false},
        {"an empty default value",
         [&] { return WriteString(HKLM, leaf, L"", L"") == ERROR_SUCCESS; }, false},
        {"an empty sub-key", [&] { return MakeKey(HKLM, leaf + L"\\Child"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(MakeKey(HKLM, leaf));
        ASSERT_TRUE(c.fill());
        const RegTreeSnapshot before = TakeSnapshot(HKLM, leaf, 0);

        EXPECT_EQ(DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf), c.deleted);

        EXPECT_EQ(KeyExists(HKLM, leaf), !c.deleted);
        if (!c.deleted) {
            EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, leaf, 0), before)) << "left whole";
        }
        DeleteKeyTree(HKLM, leaf);
    }
    EXPECT_FALSE(DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf)) << "a missing key";
    // Relative to the product key, like every other operation.
    ASSERT_TRUE(MakeKey(HKCU, L"Software\\Tolvik\\Setup"));
    EXPECT_TRUE(DeleteRegKeyIfEmpty(HKCU, L"Setup"));
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Tolvik\\Setup"));
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Tolvik"));
}

TEST_F(RegistryTest, EmptyKeyDeletionFollowsTheView) {
    const std::wstring leaf = L"Software\\TolvikScratch\\Leaf";
    ASSERT_TRUE(MakeKey(HKLM, leaf, kView32));
    ASSERT_EQ(WriteString(HKLM, leaf, L"Name", L"64-bit"), ERROR_SUCCESS);
    {
        RegView32Scope view32;
        EXPECT_TRUE(DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf));
    }
    EXPECT_FALSE(KeyExists(HKLM, leaf, kView32));
    EXPECT_TRUE(KeyExists(HKLM, leaf)) << "the other view's key with a value stays";
    EXPECT_FALSE(DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf));
    EXPECT_TRUE(KeyExists(HKLM, leaf));
}

// ---------------------------------------------------------------------------------------------
// Errors from writes.

TEST_F(RegistryTest, WritesToAProtectedKeyReturnAccessDenied) {
    struct Case {
        HKEY root;
        const wchar_t* keyPath;
        const wchar_t* actualPath;
    };
    const Case cases[] = {
        {HKCU, L"Protected", L"Software\\Tolvik\\Protected"},
        {HKLM, L"\\Software\\TolvikScratch\\Protected", L"Software\\TolvikScratch\\Protected"},
    };
    // Writable again at the end of the case, so that later cases can delete the keys.
    std::list<ReadOnlyKey> protections;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actualPath);
        ASSERT_EQ(WriteString(c.root, c.actualPath, L"Old", L"kept"), ERROR_SUCCESS);
        ASSERT_TRUE(protections.emplace_back(c.root, c.actualPath).Done());
        ASSERT_EQ(WriteString(c.root, c.actualPath, L"Probe", L"x"), ERROR_ACCESS_DENIED)
            << "the key is not protected";

        EXPECT_EQ(SetRegString(c.root, c.keyPath, L"Old", L"changed"),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(SetRegNumber(c.root, c.keyPath, L"Count", 1),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));
        DWORD status = 0;
        EXPECT_FALSE(CreateRegKey(c.root, c.keyPath, status));
        EXPECT_EQ(status, static_cast<DWORD>(ERROR_ACCESS_DENIED));

        // Reading still works, and nothing was changed.
        std::wstring text;
        EXPECT_TRUE(GetRegString(c.root, c.keyPath, L"Old", text, L""));
        EXPECT_EQ(text, L"kept");
        DWORD number = 0;
        EXPECT_FALSE(ReadDword(c.root, c.actualPath, L"Count", number));
    }
    EXPECT_EQ(SetRegString(L"Protected", L"Old", L"changed"),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
