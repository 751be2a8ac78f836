// Support for the settings store tests: a settings file beside the test executable (which runs
// from a folder of its own) or in the per-user data folder, removed again afterwards, and the
// file's text as the store writes it.
#pragma once

#include "common/fixtures.h"

#include "storage/data_folders.h"
#include "storage/settings_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvik::test {

inline constexpr char kUtf16Mark[] = "\xFF\xFE";

// UTF-16LE bytes with a byte-order mark.
inline std::string Utf16File(std::wstring_view text) {
    std::string bytes(kUtf16Mark, 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return bytes;
}

// The text of a file written as UTF-16LE with a byte-order mark; "<not UTF-16>" otherwise.
inline std::wstring Utf16Text(const std::string& bytes) {
    if (bytes.size() < 2 || bytes.compare(0, 2, kUtf16Mark, 2) != 0 || bytes.size() % 2 != 0)
        return L"<not UTF-16>";
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2),
                        (bytes.size() - 2) / sizeof(wchar_t));
}

// Files beside a settings file that a save left behind (its replacement in the making).
inline int LeftoversBeside(const std::wstring& path) {
    return static_cast<int>(NamesMatching(path + L".~*").size());
}

// The process's settings store as the test executable starts it: looking beside the executable,
// no file read, and the three switches on. Clear() forgets the file read but keeps the switches as
// that file set them, and every later registry operation of the process would still obey them (a
// file whose Integration is 0 keeps the registry from being written); a file without them sets
// them on again.
inline void ResetSettingsStore() {
    SettingsStore& store = GetSettingsStore();
    store.Clear();
    {
        TempFolder folder(L"switches");
        store.SetFolder(folder.Path());
        EXPECT_TRUE(WriteFileBytes(folder / L"Tolvik.ini", Utf16File(L"; switches on\r\n")));
        store.Load();
        EXPECT_TRUE(store.Active() && store.Integration() && store.AppData());
        store.Clear();
    }
    store.SetFolder(BinDir());
}

// A settings file at a given path for the test's duration; the process's store starts and ends
// as the executable starts it (ResetSettingsStore), so every case reads its own file and leaves
// nothing to the cases after it.
class SettingsFile {
  public:
    explicit SettingsFile(std::wstring path) : path_(std::move(path)) {
        Remove();
        ResetSettingsStore();
    }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;
    ~SettingsFile() {
        ResetSettingsStore();
        Remove();
    }

    void Write(std::string_view bytes) const { ASSERT_TRUE(WriteFileBytes(path_, bytes)); }
    void WriteText(std::wstring_view text) const { Write(Utf16File(text)); }
    std::string Bytes() const { return ReadFileBytes(path_); }
    std::wstring Text() const { return Utf16Text(Bytes()); }
    const std::wstring& Path() const { return path_; }

  private:
    void Remove() const {
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(path_.c_str());
        const std::wstring folder = path_.substr(0, path_.find_last_of(L'\\') + 1);
        for (const std::wstring& name : NamesMatching(path_ + L".~*")) {
            const std::wstring leftover = folder + name;
            SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(leftover.c_str());
        }
    }
    std::wstring path_;
};

// The settings file beside the running executable.
class SettingsFileBeside : public SettingsFile {
  public:
    SettingsFileBeside() : SettingsFile(BinFile(L"Tolvik.ini")) {}
};

// The per-user data folder "<application data>\Tolvik", created for the test when it was missing
// and removed again with whatever the test put there.
class PerUserFolder {
  public:
    PerUserFolder() {
        GetAppDataFolder(path_);
        created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
    }
    PerUserFolder(const PerUserFolder&) = delete;
    PerUserFolder& operator=(const PerUserFolder&) = delete;
    ~PerUserFolder() {
        if (created_)
            DeleteTree(path_);
    }
    const std::wstring& Path() const { return path_; }
    bool Ready() const { return created_; }

  private:
    std::wstring path_;
    bool created_ = false;
};

} // namespace tolvik::test
