// Registry layer: where keys land (the hive a change names, never the merged classes view, never
// through a registry link under the product keys), reads with their defaults, the 32-bit view,
// access errors. Everything runs against Wine's real registry; every key a case touches is a
// scratch key.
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

constexpr REGSAM kView32 = KEY_WOW64_32KEY;
const std::wstring kClassId = L"CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}";
// The classes key under HKEY_LOCAL_MACHINE (the machine's) and HKEY_CURRENT_USER (the user's).
const std::wstring kClasses = L"Software\\Classes\\";

// Every key the cases of this file write, in both views, removed before and after use.
struct ScratchKeys {
    ScratchRegKey hkcuProduct{HKCU, L"Software\\Tolvik"};
    ScratchRegKey hklmProduct{HKLM, L"Software\\Tolvik"};
    ScratchRegKey hklmProduct32{HKLM, L"Software\\Tolvik", kView32};
    ScratchRegKey hkcuScratch{HKCU, L"Software\\TolvikScratch"};
    ScratchRegKey hklmScratch{HKLM, L"Software\\TolvikScratch"};
    ScratchRegKey hklmScratch32{HKLM, L"Software\\TolvikScratch", kView32};
    ScratchRegKey classType{HKLM, kClasses + L"TolvikScratch.Type"};
    ScratchRegKey classLead{HKLM, kClasses + L"TolvikScratch.Lead"};
    ScratchRegKey classId{HKLM, kClasses + kClassId};
    ScratchRegKey classId32{HKLM, kClasses + kClassId, kView32};
    ScratchRegKey userType{HKCU, kClasses + L"TolvikScratch.Type"};
    ScratchRegKey userLead{HKCU, kClasses + L"TolvikScratch.Lead"};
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

    // A class path names the same key under the machine's classes and under the user's own.
    EXPECT_EQ(ClassesKey(L".zip"), L"\\Software\\Classes\\.zip");
    EXPECT_EQ(ClassesKey(L"CLSID\\{X}\\InProcServer32"),
              L"\\Software\\Classes\\CLSID\\{X}\\InProcServer32");
    EXPECT_EQ(ClassesKey(L""), L"\\Software\\Classes");
    EXPECT_EQ(ComposeRegPath(HKLM, ClassesKey(L".zip")), L"Software\\Classes\\.zip");
    EXPECT_EQ(ComposeRegPath(HKCU, ClassesKey(L".zip")), L"Software\\Classes\\.zip");
}

TEST(RegistryPlacement, WritesReadsAndDeletesLandOnTheComposedKey) {
    struct Case {
        HKEY root;
        std::wstring keyPath;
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
        {HKLM, ClassesKey(L"TolvikScratch.Type\\shell\\open"), HKLM,
         L"Software\\Classes\\TolvikScratch.Type\\shell\\open"},
        {HKCU, ClassesKey(L"TolvikScratch.Type\\shell\\open"), HKCU,
         L"Software\\Classes\\TolvikScratch.Type\\shell\\open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << RootName(c.root) << " " << c.keyPath.c_str());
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

// HKEY_CLASSES_ROOT merges the user's classes over the machine's; on Windows a change made through
// it lands in the user's hive wherever the user holds the key. The layer only reads through it.
TEST_F(RegistryTest, ChangesThroughTheMergedClassesViewAreRefused) {
    const std::wstring type = kClasses + L"TolvikScratch.Type";
    for (HKEY hive : {HKLM, HKCU}) {
        ASSERT_EQ(WriteString(hive, type, L"", hive == HKLM ? L"machine" : L"user"), ERROR_SUCCESS);
        ASSERT_EQ(WriteString(hive, type, L"Name", L"kept"), ERROR_SUCCESS);
        ASSERT_TRUE(MakeKey(hive, type + L"\\Empty"));
        ASSERT_TRUE(MakeKey(hive, type + L"\\Tree\\Below"));
    }
    const RegTreeSnapshot machine = TakeSnapshot(HKLM, type, 0);
    const RegTreeSnapshot user = TakeSnapshot(HKCU, type, 0);

    EXPECT_EQ(SetRegString(HKCR, L"TolvikScratch.Type", L"", L"changed"),
              DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(SetRegNumber(HKCR, L"TolvikScratch.Type", L"Count", 1),
              DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(SetRegString(HKCR, L"TolvikScratch.Lead", L"", L"new"),
              DWORD{ERROR_INVALID_PARAMETER});
    // Nor does a leading backslash make it a path of its own.
    EXPECT_EQ(SetRegString(HKCR, L"\\TolvikScratch.Lead", L"", L"new"),
              DWORD{ERROR_INVALID_PARAMETER});
    DWORD status = 0;
    EXPECT_FALSE(CreateRegKey(HKCR, L"TolvikScratch.Type\\New", status));
    EXPECT_EQ(status, DWORD{ERROR_INVALID_PARAMETER});
    DeleteRegValue(HKCR, L"TolvikScratch.Type", L"Name");
    DeleteRegKey(HKCR, L"TolvikScratch.Type\\Empty");
    EXPECT_FALSE(DeleteRegKeyIfEmpty(HKCR, L"TolvikScratch.Type\\Empty"));
    DeleteRegTree(HKCR, L"TolvikScratch.Type\\Tree");

    EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, type, 0), machine)) << "the machine's class changed";
    EXPECT_TRUE(SameTree(TakeSnapshot(HKCU, type, 0), user)) << "the user's class changed";
    EXPECT_FALSE(KeyExists(HKLM, kClasses + L"TolvikScratch.Lead"));
    EXPECT_FALSE(KeyExists(HKCU, kClasses + L"TolvikScratch.Lead"));

    // Reads still answer with what Explorer shows (the machine's value under Wine, which does
    // not merge; the user's on Windows).
    std::wstring text;
    EXPECT_TRUE(GetRegString(HKCR, L"TolvikScratch.Type", L"Name", text, L""));
    EXPECT_EQ(text, L"kept");
    EXPECT_TRUE(OpenRegKeyForRead(HKCR, L"TolvikScratch.Type\\Empty"));
}

TEST_F(RegistryTest, MachineClassKeyExistsLooksOnlyAtTheMachinesClassesAsTheyAre) {
    ASSERT_TRUE(MakeKey(HKLM, kClasses + L"TolvikScratch.Type\\shell"));
    ASSERT_TRUE(MakeKey(HKCU, kClasses + L"TolvikScratch.Lead"));
    EXPECT_TRUE(MachineClassKeyExists(L"TolvikScratch.Type"));
    EXPECT_TRUE(MachineClassKeyExists(L"TolvikScratch.Type\\shell"));
    EXPECT_FALSE(MachineClassKeyExists(L"TolvikScratch.Type\\missing"));
    EXPECT_FALSE(MachineClassKeyExists(L"TolvikScratch.Lead")) << "the user's own class";

    // A link is a key as it stands, whatever it names (here, nothing).
    ScratchRegLink link(HKLM, kClasses + L"TolvikScratch.Type\\Link",
                        MachineKeyName(L"Software\\TolvikScratch\\Missing"));
    ASSERT_TRUE(link.Made());
    EXPECT_TRUE(MachineClassKeyExists(L"TolvikScratch.Type\\Link"));
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\TolvikScratch\\Missing"));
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
        EXPECT_EQ(SetRegString(HKLM, ClassesKey(server), L"", L"zovext32.dll"), 0u);
        EXPECT_TRUE(OpenRegKeyForRead(HKLM, ClassesKey(server)));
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
    EXPECT_FALSE(KeyExists(HKLM, kClasses + server));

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
        ASSERT_EQ(
            WriteString(HKLM, kClasses + kClassId + L"\\InprocServer32", L"", L"zovext.dll", view),
            ERROR_SUCCESS);
    }
    // The default view's tree holds a key the 32-bit one lacks.
    ASSERT_TRUE(MakeKey(HKLM, kClasses + kClassId + L"\\ProgID"));
    EXPECT_TRUE(MachineClassKeyExists(kClassId));
    {
        RegView32Scope view32;
        DeleteRegValue(HKLM, L"\\Software\\TolvikScratch", L"Bits");
        DeleteRegTree(HKLM, ClassesKey(kClassId));
        DeleteRegKey(HKLM, L"\\Software\\TolvikScratch\\Leaf"); // this one follows the view
        EXPECT_FALSE(MachineClassKeyExists(kClassId));
    }
    std::wstring text;
    EXPECT_FALSE(ReadString(HKLM, L"Software\\TolvikScratch", L"Bits", text));
    EXPECT_TRUE(ReadString(HKLM, L"Software\\TolvikScratch", L"Bits", text, kView32));
    EXPECT_FALSE(KeyExists(HKLM, kClasses + kClassId));
    EXPECT_TRUE(KeyExists(HKLM, kClasses + kClassId + L"\\InprocServer32", kView32));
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
    // DeleteRegKeyIfEmpty, and DeleteRegKeyIfOnly with the default value as the one value allowed.
    struct Case {
        const char* label;
        std::function<bool()> fill; // what the key holds (it exists, empty, before)
        bool deleted;
        bool deletedHoldingDefault;
    };
    const auto defaultValue = [&] { return WriteString(HKLM, leaf, L"", L"x") == ERROR_SUCCESS; };
    const Case cases[] = {
        {"empty", [] { return true; }, true, true},
        {"a value", [&] { return WriteString(HKLM, leaf, L"Name", L"kept") == ERROR_SUCCESS; },
         false, false},
        {"an empty default value",
         [&] { return WriteString(HKLM, leaf, L"", L"") == ERROR_SUCCESS; }, false, true},
        {"a default value", defaultValue, false, true},
        {"a default value and another",
         [&] {
             return defaultValue() && WriteString(HKLM, leaf, L"Name", L"kept") == ERROR_SUCCESS;
         },
         false, false},
        {"a default value and an empty sub-key",
         [&] { return defaultValue() && MakeKey(HKLM, leaf + L"\\Child"); }, false, false},
        {"an empty sub-key", [&] { return MakeKey(HKLM, leaf + L"\\Child"); }, false, false},
    };
    for (const Case& c : cases) {
        for (const bool holdingDefault : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (holdingDefault ? ", only the default value" : ""));
            ASSERT_TRUE(MakeKey(HKLM, leaf));
            ASSERT_TRUE(c.fill());
            const RegTreeSnapshot before = TakeSnapshot(HKLM, leaf, 0);

            const bool expected = holdingDefault ? c.deletedHoldingDefault : c.deleted;
            EXPECT_EQ(holdingDefault ? DeleteRegKeyIfOnly(HKLM, L"\\" + leaf, L"")
                                     : DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf),
                      expected);

            EXPECT_EQ(KeyExists(HKLM, leaf), !expected);
            if (!expected) {
                EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, leaf, 0), before)) << "left whole";
            }
            DeleteKeyTree(HKLM, leaf);
        }
    }
    EXPECT_FALSE(DeleteRegKeyIfOnly(HKLM, L"\\" + leaf, L"")) << "a missing key";
    EXPECT_FALSE(DeleteRegKeyIfEmpty(HKLM, L"\\" + leaf)) << "a missing key";
    // Relative to the product key, like every other operation.
    ASSERT_TRUE(MakeKey(HKCU, L"Software\\Tolvik\\Setup"));
    EXPECT_TRUE(DeleteRegKeyIfEmpty(HKCU, L"Setup"));
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Tolvik\\Setup"));
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Tolvik"));
}

// The key is looked at and deleted as it stands in the hive: a link there is not empty (it
// holds what names its target), and the key it names, empty or not, is never looked at.
TEST_F(RegistryTest, EmptyKeyDeletionNeverTakesALinkNorWhatItNames) {
    const std::wstring target = L"Software\\TolvikScratch\\Target";
    ASSERT_TRUE(MakeKey(HKLM, target));
    ASSERT_TRUE(MakeKey(HKLM, kClasses + L"TolvikScratch.Type"));
    struct Case {
        HKEY root;
        std::wstring linkPath; // under root
        std::wstring keyPath;  // as the layer is asked
    };
    const Case cases[] = {
        {HKLM, kClasses + L"TolvikScratch.Type\\shellex",
         ClassesKey(L"TolvikScratch.Type\\shellex")},
        {HKLM, L"Software\\TolvikScratch\\Leaf", L"\\Software\\TolvikScratch\\Leaf"},
        {HKLM, L"Software\\Tolvik\\CreatedKeys", L"CreatedKeys"},
        {HKCU, L"Software\\Tolvik\\Setup", L"Setup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << RootName(c.root) << " " << c.keyPath.c_str());
        ASSERT_TRUE(MakeKey(c.root, L"Software\\Tolvik"));
        ScratchRegLink link(c.root, c.linkPath, MachineKeyName(target));
        ASSERT_TRUE(link.Made());
        ASSERT_TRUE(KeyExists(c.root, c.linkPath)) << "the link is not followed";

        EXPECT_FALSE(DeleteRegKeyIfEmpty(c.root, c.keyPath));

        EXPECT_TRUE(KeyExists(HKLM, target)) << "the empty key the link names";
        EXPECT_TRUE(DeleteRegLink(c.root, c.linkPath)) << "the link itself";
    }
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
// Registry links under the product keys.

// A link planted anywhere from a product key down, or in the user's own classes (the user's hive
// is the user's to change), is never gone through: writes are refused, reads give their default,
// deletions delete nothing behind it. The key it names stays exactly as it was.
TEST_F(RegistryTest, NoOperationGoesThroughALinkUnderTheProductKeys) {
    const std::wstring target = L"Software\\TolvikScratch\\Target";
    struct Case {
        const char* what;
        HKEY root;
        std::wstring linkPath; // under root
        std::wstring keyPath;  // the link as the layer names it (its product key path)
        bool targetExists;
    };
    const Case cases[] = {
        {"a key of the user's product key", HKCU, L"Software\\Tolvik\\Setup", L"Setup", true},
        {"the user's product key itself", HKCU, L"Software\\Tolvik", L"", true},
        {"the created-key record of the machine", HKLM, L"Software\\Tolvik\\CreatedKeys",
         L"CreatedKeys", true},
        {"a link to nothing", HKCU, L"Software\\Tolvik\\Setup", L"Setup", false},
        // The user's own classes are the user's to change as well.
        {"a class key of the user's own classes", HKCU, L"Software\\Classes\\.tolvikscratch",
         L"\\Software\\Classes\\.tolvikscratch", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.targetExists) {
            ASSERT_EQ(WriteString(HKLM, target, L"Kept", L"yes"), ERROR_SUCCESS);
            ASSERT_EQ(WriteString(HKLM, target + L"\\Child", L"Kept", L"yes"), ERROR_SUCCESS);
            ASSERT_TRUE(MakeKey(HKLM, target + L"\\Child\\Leaf"));
        }
        ASSERT_TRUE(MakeKey(c.root, L"Software"));
        if (!c.keyPath.empty()) {
            ASSERT_TRUE(MakeKey(c.root, c.linkPath.substr(0, c.linkPath.rfind(L'\\'))));
        }
        const RegTreeSnapshot before = TakeSnapshot(HKLM, target, 0);
        std::optional<ScratchRegLink> link;
        link.emplace(c.root, c.linkPath, MachineKeyName(target));
        ASSERT_TRUE(link->Made());
        if (c.targetExists) {
            std::wstring seen;
            if (!ReadString(c.root, c.linkPath, L"Kept", seen) || seen != L"yes")
                GTEST_SKIP() << "this Wine does not follow registry links";
        }
        const std::wstring below = c.keyPath.empty() ? L"Child" : c.keyPath + L"\\Child";
        const std::wstring leaf = below + L"\\Leaf";

        EXPECT_EQ(SetRegString(c.root, c.keyPath, L"New", L"x"), kRegLinkRefused);
        EXPECT_EQ(SetRegNumber(c.root, below, L"New", 1), kRegLinkRefused);
        EXPECT_EQ(SetRegString(c.root, below + L"\\Made", L"New", L"x"), kRegLinkRefused);
        DWORD status = 0;
        EXPECT_FALSE(CreateRegKey(c.root, below + L"\\Made", status));
        EXPECT_EQ(status, kRegLinkRefused);
        std::wstring text;
        EXPECT_FALSE(GetRegString(c.root, c.keyPath, L"Kept", text, L"default"));
        EXPECT_EQ(text, L"default");
        EXPECT_EQ(GetRegNumber(c.root, below, L"Kept", 7), 7u);
        EXPECT_EQ(GetRegValueSize(c.root, below, L"Kept"), 0u);
        EXPECT_FALSE(OpenRegKeyForRead(c.root, below));
        DeleteRegValue(c.root, c.keyPath, L"Kept");
        DeleteRegValue(c.root, below, L"Kept");
        DeleteRegKey(c.root, leaf);
        EXPECT_FALSE(DeleteRegKeyIfEmpty(c.root, leaf));
        DeleteRegTree(c.root, below);

        EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, target, 0), before)) << "changed through the link";
        EXPECT_EQ(KeyExists(HKLM, target), c.targetExists);
        // A deletion of the link itself takes the link alone.
        if (c.keyPath.empty()) {
            DeleteRegTree(c.root, L"");
        } else {
            DeleteRegKey(c.root, c.keyPath);
        }
        EXPECT_FALSE(DeleteRegLink(c.root, c.linkPath)) << "the link is still there";
        EXPECT_TRUE(SameTree(TakeSnapshot(HKLM, target, 0), before));
        link.reset();
        DeleteKeyTree(HKLM, target);
    }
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
