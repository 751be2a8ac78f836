// Support for the tests that run an uninstall (removal, places, process): scheduled renames put
// back, the self-removal script, and an installation folder as the installer leaves it.
#pragma once

#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::test {

// Saves PendingFileRenameOperations and puts it back, so scheduled deletions of a test do not
// outlive it.
class PendingRenames {
  public:
    PendingRenames() { had_ = ReadValue(HKEY_LOCAL_MACHINE, Key, Name, type_, saved_); }
    ~PendingRenames() {
        if (had_)
            WriteValue(HKEY_LOCAL_MACHINE, Key, Name, type_, saved_.data(),
                       static_cast<DWORD>(saved_.size()));
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Key, Name);
    }
    // The entries scheduled now (as Windows stores them, e.g. "\??\C:\x").
    static std::vector<std::wstring> Current() {
        DWORD type = 0;
        std::vector<BYTE> data;
        std::vector<std::wstring> entries;
        if (!ReadValue(HKEY_LOCAL_MACHINE, Key, Name, type, data))
            return entries;
        const wchar_t* p = reinterpret_cast<const wchar_t*>(data.data());
        std::size_t units = data.size() / sizeof(wchar_t);
        for (std::size_t i = 0; i < units;) {
            std::wstring s(p + i, wcsnlen(p + i, units - i));
            i += s.size() + 1;
            entries.push_back(s);
        }
        return entries;
    }
    static bool Contains(const std::wstring& path) {
        for (const std::wstring& e : Current())
            if (e.size() >= path.size() &&
                _wcsicmp(e.c_str() + e.size() - path.size(), path.c_str()) == 0)
                return true;
        return false;
    }

  private:
    static constexpr const wchar_t* Key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    static constexpr const wchar_t* Name = L"PendingFileRenameOperations";
    bool had_ = false;
    DWORD type_ = REG_MULTI_SZ;
    std::vector<BYTE> saved_;
};

// True when folder (ending in a backslash) holds a self-removal script.
inline bool HoldsSelfRemovalScript(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"Zov$Uninstall*.bat").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// True while a self-removal script lies in the user's temporary folder (where a run that is not
// elevated writes it) or in one of the elevated runs' private folders under the Windows folder's
// Temp.
inline bool SelfRemovalScriptLeft() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH && HoldsSelfRemovalScript(std::wstring(temp, n)))
        return true;
    wchar_t windows[MAX_PATH + 1];
    const UINT w = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    if (w == 0 || w > MAX_PATH)
        return false;
    const std::wstring machineTemp = std::wstring(windows, w) + L"\\Temp\\";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((machineTemp + L"Tolvik-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool left = false;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            HoldsSelfRemovalScript(machineTemp + found.cFileName + L"\\"))
            left = true;
    } while (!left && FindNextFileW(search, &found));
    FindClose(search);
    return left;
}

// Waits, when it goes, for the self-removal script to end: it outlives the program and runs in
// the folder above the installation.
struct SelfRemovalWait {
    SelfRemovalWait() = default;
    SelfRemovalWait(const SelfRemovalWait&) = delete;
    SelfRemovalWait& operator=(const SelfRemovalWait&) = delete;
    ~SelfRemovalWait() {
        for (int i = 0; i < 100 && SelfRemovalScriptLeft(); ++i)
            Sleep(100);
    }
};

// The program and the stand-ins of the archiver's components in a new installation folder, with
// the list the installer leaves (none when list is empty).
inline void PutInstallation(const std::wstring& folder, std::string_view list) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const wchar_t* name : {L"Uninstall.exe", L"Tolvik.exe", L"zovext.dll", L"zovext32.dll",
                                L"ZovExtInstaller.exe", L"ZovExtPackage.msix"})
        ASSERT_TRUE(CopyFileW(BinFile(name).c_str(), (folder + L"\\" + name).c_str(), FALSE))
            << name;
    ASSERT_TRUE(CopyFileW(BuildFile(L"probes\\probe_setup.exe").c_str(),
                          (folder + L"\\probe_setup.exe").c_str(), FALSE));
    if (!list.empty()) {
        ASSERT_TRUE(WriteFileBytes(folder + L"\\Uninstall.lst", list));
    }
}

// The Unix path of a Windows path under Wine (wine_get_unix_file_name); empty elsewhere.
inline std::string UnixPathOf(const std::wstring& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr)
        return {};
    char* unixPath = convert(path.c_str());
    if (unixPath == nullptr)
        return {};
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

// Makes name in folder a Unix symbolic link to the Unix path target, by running /bin/ln: Wine
// starts a program that is not a Windows one as a Unix program. Such a link is what Wine follows
// and reports as a reparse point. False where that cannot be done (on Windows, say).
inline bool MakeUnixLink(const std::wstring& folder, const std::string& target,
                         const std::wstring& name) {
    if (target.empty())
        return false;
    std::wstring commandLine =
        L"ln -s \"" + std::wstring(target.begin(), target.end()) + L"\" \"" + name + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The handle Wine gives for a Unix program does not tell when it ends: wait for the link.
    for (int i = 0; i < 200; ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\" + name).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return true;
        }
        Sleep(50);
    }
    return false;
}

} // namespace tolvik::test
