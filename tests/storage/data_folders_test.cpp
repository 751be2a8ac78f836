// The per-user data folder as the "Paths\AppData" value gives it, read straight from the
// registry whatever the shape of its data.
#include "storage/data_folders.h"

#include "files/paths.h"

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

const std::wstring PathsKey = L"Software\\Tolvik\\Paths";

TEST(DataFolder, TheStoredFolderIsReadWhateverTheByteCountOfItsValue) {
    ScratchRegKey paths(HKEY_CURRENT_USER, PathsKey);
    TempFolder data(L"data");
    const std::wstring& folder = data.Path();
    // The folder's text followed by as many bytes of zeros as a case asks for.
    const std::wstring padded = folder + std::wstring(2, L'\0');
    const DWORD textBytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
    const struct {
        const char* what;
        DWORD type;
        DWORD bytes;
    } cases[] = {
        {"with its terminator", REG_SZ, textBytes + 2},
        {"without a terminator", REG_SZ, textBytes},
        {"half a terminator (odd size)", REG_SZ, textBytes + 1},
        {"a terminator and a half (odd size)", REG_SZ, textBytes + 3},
        {"another type, odd size", REG_EXPAND_SZ, textBytes + 1},
    };
    std::wstring executableFolder = test::BinFile(L"x");
    RemoveNameFromPath(executableFolder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            WriteValue(HKEY_CURRENT_USER, PathsKey, L"AppData", c.type, padded.data(), c.bytes),
            ERROR_SUCCESS);
        std::wstring out = L"stale";
        GetDataFolder(test::BinDir(), out);
        EXPECT_EQ(out, folder);
        EXPECT_NE(out, executableFolder);
    }

    // A value holding half a character only, or nothing, names no folder: the fallback.
    std::wstring fallback;
    if (!GetAppDataFolder(fallback))
        fallback = executableFolder;
    for (DWORD bytes : {DWORD{0}, DWORD{1}}) {
        ASSERT_EQ(WriteValue(HKEY_CURRENT_USER, PathsKey, L"AppData", REG_SZ, L"C", bytes),
                  ERROR_SUCCESS);
        std::wstring out;
        GetDataFolder(test::BinDir(), out);
        EXPECT_EQ(out, fallback) << bytes;
    }
}

} // namespace
