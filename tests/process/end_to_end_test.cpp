// Uninstall mode from end to end: a real installation folder registered by the integration code,
// then "Uninstall.exe -s" as a process, the real self-removal script and cmd.exe.
#include "common/fixtures.h"
#include "common/uninstall_test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

using namespace tolvik::test;

namespace {

const wchar_t* const Clsid64 = L"{7C3E91A2-5B05-4F6D-8E21-C09A4D7F3B58}";
const wchar_t* const Clsid32 = L"{7C3E91A2-5B04-4F6D-8E21-C09A4D7F3B58}";
const std::wstring AppPaths =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe";
const std::wstring UninstallEntry =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvik archiver";
const std::wstring Approved =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

struct KeyRef {
    HKEY root;
    std::wstring path;
    REGSAM view;
};

// Every key setup writes that uninstall must take away again.
std::vector<KeyRef> SetupKeys() {
    std::vector<KeyRef> keys = {
        {HKEY_CLASSES_ROOT, L"Tolvik", 0},
        {HKEY_CLASSES_ROOT, L"Tolvik.ZIP", 0},
        {HKEY_CLASSES_ROOT, L"Tolvik.REV", 0},
        {HKEY_CLASSES_ROOT, L".rev", 0},
        {HKEY_CLASSES_ROOT, L".7z", 0},
        {HKEY_CLASSES_ROOT, L".zov", 0},
        {HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + Clsid64, 0},
        {HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + Clsid32, KEY_WOW64_32KEY},
        {HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\Tolvik", 0},
        {HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\Tolvik32", 0},
        {HKEY_CLASSES_ROOT, L"Folder\\shellex\\ContextMenuHandlers\\Tolvik", 0},
        {HKEY_CLASSES_ROOT, L"Folder\\shellex\\DragDropHandlers\\Tolvik", 0},
        {HKEY_CLASSES_ROOT, L"Drive\\shellex\\DragDropHandlers\\Tolvik", 0},
        {HKEY_CLASSES_ROOT, L"lnkfile\\shellex\\ContextMenuHandlers\\Tolvik", 0},
        {HKEY_CLASSES_ROOT, std::wstring(L"exefile\\shellex\\PropertySheetHandlers\\") + Clsid64,
         0},
        {HKEY_LOCAL_MACHINE, L"Software\\Tolvik", 0},
        {HKEY_LOCAL_MACHINE, AppPaths, 0},
        {HKEY_LOCAL_MACHINE, AppPaths, KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, UninstallEntry, 0},
        {HKEY_CURRENT_USER, L"Software\\Tolvik", 0},
    };
    return keys;
}

bool ValueExists(HKEY root, const std::wstring& path, const std::wstring& name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    return ReadValue(root, path, name, type, data);
}

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

// Names in a folder tree, for failure messages.
std::wstring Listing(const std::wstring& folder) {
    std::wstring names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        names += name + L" ";
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            names += L"[" + Listing(folder + L"\\" + name) + L"] ";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

class EndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        // Restore whatever a failed run leaves behind.
        for (const KeyRef& k : SetupKeys())
            cleanup_.push_back(std::make_unique<ScratchRegKey>(k.root, k.path, k.view));
        cleanup_.push_back(std::make_unique<ScratchRegKey>(HKEY_CLASSES_ROOT, L".zip"));

        // The user's own program owns ".zip", with a "New" entry of its own.
        cleanup_.push_back(std::make_unique<ScratchRegKey>(HKEY_CLASSES_ROOT, L"OtherZip.Archive"));
        ASSERT_EQ(WriteString(HKEY_CLASSES_ROOT, L"OtherZip.Archive", L"", L"Other archive"), 0);
        ASSERT_EQ(WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"OtherZip.Archive"), 0);
        ASSERT_EQ(
            WriteString(HKEY_CLASSES_ROOT, L".zip\\ShellNew", L"FileName", L"C:\\Other\\empty.zip"),
            0);

        install_ = programs_ / L"Tolvik \x00DC 100%";
        ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
        for (const wchar_t* name :
             {L"Uninstall.exe", L"Tolvik.exe", L"zovext.dll", L"zovext32.dll"})
            ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + name).c_str(),
                                  (install_ + L"\\" + name).c_str(), FALSE))
                << name;
        ASSERT_TRUE(CopyFileW(BuildFile(L"probes\\probe_setup.exe").c_str(),
                              (install_ + L"\\probe_setup.exe").c_str(), FALSE));
    }

    void TearDown() override {
        // Shortcuts are not keys: remove what a failed run may leave.
        DeleteFileW((ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Tolvik.lnk").c_str());
    }

    std::vector<std::unique_ptr<ScratchRegKey>> cleanup_;
    TempFolder programs_{L"Program Files"};
    std::wstring install_;
};

TEST_F(EndToEnd, SilentUninstallRemovesEverythingAndRestoresTheUsersAssociations) {
    // Setup: associate .zov, .zip and .7z, all shortcuts, shell integration.
    ProcessResult setup =
        RunProcess(install_ + L"\\probe_setup.exe", L"A1100001D1M1P1S1", install_);
    ASSERT_TRUE(setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);
    std::wstring value;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, L".zip", L"", value));
    ASSERT_EQ(value, L"Tolvik.ZIP") << "setup took .zip";
    for (const KeyRef& k : SetupKeys())
        EXPECT_TRUE(KeyExists(k.root, k.path, k.view)) << "setup wrote " << k.path.c_str();

    // The installed files, as the installer lists them.
    const std::wstring longName(100, L'n');
    for (const wchar_t* folder : {L"\\Formats", L"\\Formats\\deep"})
        ASSERT_TRUE(CreateDirectoryW((install_ + folder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + install_ + L"\\Formats\\deep\\" + longName).c_str(),
                                 nullptr));
    std::wstring longFile = install_ + L"\\Formats\\deep\\" + longName + L"\\" + longName + L".fmt";
    ASSERT_GT(longFile.size(), 260u);
    ASSERT_TRUE(WriteFileBytes(longFile, "x"));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\Formats\\zov.fmt", "x"));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\\x00DC"
                                          L"bersicht.txt",
                               "x"));
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\readme.txt", "x"));
    SetFileAttributesW((install_ + L"\\readme.txt").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    std::string list = "Formats\r\nFormats\\deep\r\nFormats\\deep\\" +
                       std::string(longName.begin(), longName.end()) + "\r\n";
    list += "Formats\\deep\\" + std::string(longName.begin(), longName.end()) + "\\" +
            std::string(longName.begin(), longName.end()) + ".fmt  \t\r\n";
    list += "\r\n   \r\nFormats\\zov.fmt\r\n\xDC"
            "bersicht.txt\r\nreadme.txt\r\n";
    list += "Tolvik.exe\r\nzovext.dll\r\nzovext32.dll\r\nprobe_setup.exe\r\nUninstall.exe\r\n";
    // The "New" templates setup wrote are not listed: the uninstaller removes its own.
    ASSERT_TRUE(WriteFileBytes(install_ + L"\\Uninstall.lst", list));

    // Uninstall, silently, as an administrator's script would.
    ProcessResult uninstall =
        RunProcess(install_ + L"\\Uninstall.exe", L"-s", install_, {L"sfxcmd=", L"sfxname="});
    ASSERT_TRUE(uninstall.finished);
    EXPECT_EQ(uninstall.exitCode, 0u);

    // The script deletes the program and the folder once the program has ended.
    for (int i = 0; i < 300 && PathExists(install_); ++i)
        Sleep(100);
    EXPECT_FALSE(PathExists(install_))
        << "the installation folder is gone; left in it: " << Listing(install_).c_str();
    EXPECT_TRUE(PathExists(programs_.Path())) << "its parent stays";

    for (const KeyRef& k : SetupKeys())
        EXPECT_FALSE(KeyExists(k.root, k.path, k.view)) << "left behind: " << k.path.c_str();
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, Approved, Clsid64));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, Approved, Clsid32));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Tolvik"));

    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, L".zip", L"", value));
    EXPECT_EQ(value, L"OtherZip.Archive") << "the previous owner has .zip back";
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, L".zip\\ShellNew", L"FileName", value));
    EXPECT_EQ(value, L"C:\\Other\\empty.zip");

    EXPECT_FALSE(PathExists(ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Tolvik.lnk"));

    // The script removed itself, wherever it was written.
    EXPECT_FALSE(SelfRemovalScriptLeft());
}

} // namespace
