// RAII fixtures and helpers shared by the tests: scratch folders and registry keys that remove
// themselves, file helpers, and running a Windows process to completion.
#pragma once

#include "places/installation.h"
#include "support/elevation.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::test {

// Folder of the running test executable, ending without a backslash: build/<preset>/bin, or
// build/<preset>/installation/<folder> for an executable that runs from an installation folder of
// its own.
std::wstring BinDir();

// Full path of a file of the build tree (build/<preset>) by its path there, e.g.
// L"probes\\probe_setup.exe", wherever in the tree the test executable runs from.
std::wstring BuildFile(std::wstring_view relative);

// The number of inputs a randomised test tries: TOLVIK_FUZZ_ITERATIONS when it holds a positive
// number (at most 1,000,000), else defaultCount.
std::size_t FuzzIterations(std::size_t defaultCount);

// The seed a randomised test starts from: TOLVIK_FUZZ_SEED when it is set (decimal, or hexadecimal
// after 0x, at most 0xFFFFFFFF), else fixedSeed, so that a long run with a seed of its own tries
// inputs the default run never reaches. A value that is no such number gives nothing: the test
// then fails rather than repeat the fixed inputs unnoticed.
std::optional<std::uint32_t> FuzzSeed(std::uint32_t fixedSeed);

// Full path of a file beside the test executable, e.g. L"Uninstall.exe".
std::wstring BinFile(std::wstring_view name);

// The installation the test executable stands in for: its own folder, opened once as the program
// opens its own at start-up.
const Installation& TestInstallation();

// A new, empty folder under the Windows temp folder, deleted with all its contents (read-only
// files and long paths included) when the object is destroyed.
class TempFolder {
  public:
    explicit TempFolder(std::wstring_view hint = L"t");
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::wstring& Path() const { return path_; }
    // Path + "\" + relative.
    std::wstring operator/(std::wstring_view relative) const;

  private:
    std::wstring path_;
};

// A file that is deleted (its read-only attribute cleared first) before use and afterwards.
class ScratchFile {
  public:
    explicit ScratchFile(std::wstring path) : path_(std::move(path)) { Remove(); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { Remove(); }
    const std::wstring& Path() const { return path_; }

  private:
    void Remove() const {
        SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path_.c_str());
    }
    std::wstring path_;
};

// The registry's roots, as the tests write them.
inline const HKEY HKCR = HKEY_CLASSES_ROOT;
inline const HKEY HKCU = HKEY_CURRENT_USER;
inline const HKEY HKLM = HKEY_LOCAL_MACHINE;

// Sets an environment variable of this process for the scope (null: removes it) and puts back
// what was there.
class EnvironmentGuard {
  public:
    EnvironmentGuard(std::wstring name, const wchar_t* value) : name_(std::move(name)) {
        DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
        if (size != 0) {
            saved_.resize(size);
            saved_.resize(GetEnvironmentVariableW(name_.c_str(), saved_.data(), size));
            had_ = true;
        }
        SetEnvironmentVariableW(name_.c_str(), value);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : nullptr); }

  private:
    std::wstring name_;
    std::wstring saved_;
    bool had_ = false;
};

// Makes the program take the process for elevated or not for the scope (Wine runs every process
// elevated).
class ElevationGuard {
  public:
    explicit ElevationGuard(bool elevated) { SetElevationOverrideForTests(elevated); }
    ElevationGuard(const ElevationGuard&) = delete;
    ElevationGuard& operator=(const ElevationGuard&) = delete;
    ~ElevationGuard() { SetElevationOverrideForTests(std::nullopt); }
};

// Restores the process's current directory when the scope ends. Declare it after any TempFolder
// that becomes the current directory, so the folder is left before it is deleted.
class CurrentDirGuard {
  public:
    CurrentDirGuard() {
        saved_.resize(GetCurrentDirectoryW(0, nullptr));
        saved_.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved_.size()), saved_.data()));
    }
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;
    ~CurrentDirGuard() { SetCurrentDirectoryW(saved_.c_str()); }
    const std::wstring& Saved() const { return saved_; }

  private:
    std::wstring saved_;
};

// The current directory, set to path for the scope and put back afterwards. Changed() tells
// whether the change took.
class CurrentDirScope {
  public:
    explicit CurrentDirScope(const std::wstring& path) {
        const DWORD size = GetCurrentDirectoryW(0, nullptr);
        previous_.assign(size, L'\0');
        const DWORD length = GetCurrentDirectoryW(size, previous_.data());
        previous_.resize(length < size ? length : 0);
        changed_ = !previous_.empty() && SetCurrentDirectoryW(path.c_str()) != FALSE;
    }
    CurrentDirScope(const CurrentDirScope&) = delete;
    CurrentDirScope& operator=(const CurrentDirScope&) = delete;
    ~CurrentDirScope() {
        if (changed_)
            SetCurrentDirectoryW(previous_.c_str());
    }
    bool Changed() const { return changed_; }

  private:
    std::wstring previous_;
    bool changed_ = false;
};

// Deletes a folder tree through \\?\ paths, clearing attributes first. Errors are ignored.
void DeleteTree(const std::wstring& path);

// Writes bytes to a file (created or truncated); creates no folders. True on success.
bool WriteFileBytes(const std::wstring& path, std::string_view bytes);
bool WriteFileText(const std::wstring& path, std::wstring_view utf16);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
bool PathExists(const std::wstring& path);
// Names (without folder) of the entries a pattern such as "C:\dir\x.~*" matches.
std::vector<std::wstring> NamesMatching(const std::wstring& pattern);
// The trustees of the access list of the file or folder at path, as SID strings (empty when it
// cannot be read).
std::set<std::wstring> Trustees(const std::wstring& path);
// The lines of a file separated by CR LF, as bytes (a stand-in's log, say); none when it cannot
// be read.
std::vector<std::string> ReadFileLines(const std::wstring& path);
// ReadFileLines once the file holds a line, waiting at most about ten seconds for that: for the
// log of a program that runs on its own time.
std::vector<std::string> AwaitFileLines(const std::wstring& path);

// Moves a file away (to its name + ".away") for the scope and back afterwards; a copy left away
// by a run that was cut short is put back first.
class MovedAway {
  public:
    explicit MovedAway(std::wstring path) : path_(std::move(path)), away_(path_ + L".away") {
        if (GetFileAttributesW(away_.c_str()) != INVALID_FILE_ATTRIBUTES)
            MoveFileExW(away_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
        moved_ = MoveFileExW(path_.c_str(), away_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    MovedAway(const MovedAway&) = delete;
    MovedAway& operator=(const MovedAway&) = delete;
    ~MovedAway() {
        if (moved_)
            MoveFileExW(away_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    bool Moved() const { return moved_; }

  private:
    std::wstring path_;
    std::wstring away_;
    bool moved_ = false;
};

// A registry key that is deleted with its whole tree when the object is destroyed (and also
// before use, so a leftover from an aborted run cannot leak in). view is 0 or KEY_WOW64_32KEY.
class ScratchRegKey {
  public:
    ScratchRegKey(HKEY root, std::wstring path, REGSAM view = 0);
    ScratchRegKey(const ScratchRegKey&) = delete;
    ScratchRegKey& operator=(const ScratchRegKey&) = delete;
    ~ScratchRegKey();
    HKEY Root() const { return root_; }
    const std::wstring& Path() const { return path_; }

  private:
    HKEY root_;
    std::wstring path_;
    REGSAM view_;
};

// Makes an existing key read-only for everyone (as a key the user may not write) and writable
// again when destroyed, so that it can be removed.
class ReadOnlyKey {
  public:
    ReadOnlyKey(HKEY root, const std::wstring& path);
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;
    ~ReadOnlyKey();
    bool Done() const { return done_; }

  private:
    bool SetDacl(const wchar_t* sddl);
    HKEY root_;
    std::wstring path_;
    bool done_ = false;
};

// A registry link (a key made with REG_OPTION_CREATE_LINK, whose "SymbolicLinkValue" names the key
// it stands for, such as "\\Registry\\Machine\\Software\\X"), made for the scope and deleted as the
// link afterwards (and before use, a leftover of an aborted run), never as the key it names. The
// key above it must exist. Made() tells whether the link was made.
class ScratchRegLink {
  public:
    ScratchRegLink(HKEY root, std::wstring path, const std::wstring& target, REGSAM view = 0);
    ScratchRegLink(const ScratchRegLink&) = delete;
    ScratchRegLink& operator=(const ScratchRegLink&) = delete;
    ~ScratchRegLink();
    bool Made() const { return made_; }

  private:
    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    bool made_ = false;
};

// The full registry name of a key under HKEY_LOCAL_MACHINE, for a link's target.
inline std::wstring MachineKeyName(const std::wstring& path) {
    return L"\\Registry\\Machine\\" + path;
}

// Deletes the key at path as itself: a link goes as the link. False when there was none.
bool DeleteRegLink(HKEY root, const std::wstring& path, REGSAM view = 0);

// For the scope, HKEY_CLASSES_ROOT in this process stands for the user's own classes
// (HKEY_CURRENT_USER\Software\Classes): what a write through the merged view does on Windows when
// the user already holds the key it names. Wine does not merge the two; this shows where a write
// that goes through HKEY_CLASSES_ROOT would land. Only the default view is redirected. Done() tells
// that a key written through HKEY_CLASSES_ROOT did land in the user's classes.
class UserClassesAsClassesRoot {
  public:
    UserClassesAsClassesRoot();
    UserClassesAsClassesRoot(const UserClassesAsClassesRoot&) = delete;
    UserClassesAsClassesRoot& operator=(const UserClassesAsClassesRoot&) = delete;
    ~UserClassesAsClassesRoot();
    bool Done() const { return done_; }

  private:
    bool done_ = false;
};

// Registry helpers that bypass the product's registry layer, for checking what it did.
void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view = 0);
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0);
// Reads a value of any type; false when missing. type receives the registry type.
bool ReadValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& type,
               std::vector<BYTE>& data, REGSAM view = 0);
bool ReadString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out,
                REGSAM view = 0);
bool ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out,
               REGSAM view = 0);
LSTATUS WriteValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                   const void* data, DWORD size, REGSAM view = 0);
LSTATUS WriteString(HKEY root, const std::wstring& path, const std::wstring& name,
                    std::wstring_view text, REGSAM view = 0);

// A registry tree with its values, as it was before a test.
struct RegTreeSnapshot {
    bool exists = false;
    std::vector<std::pair<std::wstring, std::pair<DWORD, std::vector<BYTE>>>> values;
    std::vector<std::pair<std::wstring, RegTreeSnapshot>> children;
};

inline RegTreeSnapshot TakeSnapshot(HKEY root, const std::wstring& path, REGSAM view) {
    RegTreeSnapshot snapshot;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return snapshot;
    snapshot.exists = true;
    DWORD nameMax = 0, valueNameMax = 0, dataMax = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &nameMax, nullptr, nullptr,
                     &valueNameMax, &dataMax, nullptr, nullptr);
    std::wstring name(std::max(nameMax, valueNameMax) + 1, L'\0');
    std::vector<BYTE> data(dataMax + 1);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS)
            break;
        snapshot.values.push_back({std::wstring(name.data(), nameLength),
                                   {type, std::vector<BYTE>(data.begin(), data.begin() + size)}});
    }
    std::vector<std::wstring> childNames;
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        childNames.emplace_back(name.data(), nameLength);
    }
    RegCloseKey(key);
    for (const std::wstring& child : childNames)
        snapshot.children.emplace_back(child, TakeSnapshot(root, path + L"\\" + child, view));
    return snapshot;
}

// True when the two trees hold the same keys and values.
inline bool SameTree(const RegTreeSnapshot& a, const RegTreeSnapshot& b) {
    if (a.exists != b.exists || a.values != b.values || a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (a.children[i].first != b.children[i].first ||
            !SameTree(a.children[i].second, b.children[i].second))
            return false;
    return true;
}

inline void RestoreSnapshot(HKEY root, const std::wstring& path, const RegTreeSnapshot& snapshot,
                            REGSAM view) {
    if (!snapshot.exists)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& [name, value] : snapshot.values)
        RegSetValueExW(key, name.c_str(), 0, value.first, value.second.data(),
                       static_cast<DWORD>(value.second.size()));
    RegCloseKey(key);
    for (const auto& [child, tree] : snapshot.children)
        RestoreSnapshot(root, path + L"\\" + child, tree, view);
}

// A key removed for the test (so it starts from nothing) and put back as it was afterwards: the
// Wine prefix holds some of the keys setup writes (HKCR\.zip and others).
class RestoredRegKey {
  public:
    RestoredRegKey(HKEY root, std::wstring path, REGSAM view = 0)
        : root_(root), path_(std::move(path)), view_(view),
          saved_(TakeSnapshot(root_, path_, view_)) {
        DeleteKeyTree(root_, path_, view_);
    }
    RestoredRegKey(const RestoredRegKey&) = delete;
    RestoredRegKey& operator=(const RestoredRegKey&) = delete;
    ~RestoredRegKey() {
        DeleteKeyTree(root_, path_, view_);
        RestoreSnapshot(root_, path_, saved_, view_);
    }

  private:
    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    RegTreeSnapshot saved_;
};

// Result of running a process.
struct ProcessResult {
    bool started = false;
    bool finished = false; // false: still running at the timeout (it was then terminated)
    DWORD exitCode = 0;
};

// Runs exe with the given command line tail (the exe path, quoted, is put first), in the given
// working folder (empty: inherit), with extra environment variables (name=value; an entry
// "name=" removes the variable), and waits up to timeoutMs. With an output file, the process's
// standard output and error go to that file (created anew) instead of this process's own: a test
// executable run as a child must not mix its report into its parent's.
ProcessResult RunProcess(const std::wstring& exe, std::wstring_view arguments,
                         const std::wstring& workingFolder = {},
                         const std::vector<std::wstring>& environment = {}, DWORD timeoutMs = 60000,
                         const std::wstring& outputFile = {});

} // namespace tolvik::test
