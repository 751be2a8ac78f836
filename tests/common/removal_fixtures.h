// Scoped changes that the self-removal tests make to the process and the machine, each put back
// when the scope ends.
#pragma once

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "places/private_folder.h"

namespace tolvik::test {

inline const std::wstring kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline const std::wstring kPendingRenames = L"PendingFileRenameOperations";

// The deletions and renames scheduled for the next restart, as written: "\??\C:\..." names.
inline std::vector<std::wstring> PendingRenameEntries() {
    std::vector<std::wstring> entries;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, type, data) ||
        type != REG_MULTI_SZ)
        return entries;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::copy(data.begin(), data.begin() + text.size() * sizeof(wchar_t),
              reinterpret_cast<BYTE*>(text.data()));
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos)
            end = text.size();
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Keeps the list of deletions scheduled for the next restart as it was before the scope.
class PendingRenamesGuard {
  public:
    PendingRenamesGuard() {
        had_ = ReadValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, type_, data_);
    }
    PendingRenamesGuard(const PendingRenamesGuard&) = delete;
    PendingRenamesGuard& operator=(const PendingRenamesGuard&) = delete;
    ~PendingRenamesGuard() {
        if (had_) {
            WriteValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, type_, data_.data(),
                       static_cast<DWORD>(data_.size()));
        } else {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSessionManager.c_str(),
                               kPendingRenames.c_str());
        }
    }

  private:
    bool had_ = false;
    DWORD type_ = REG_MULTI_SZ;
    std::vector<BYTE> data_;
};

// Names (without folder) that pattern matches now but did not in before.
inline std::vector<std::wstring> NewNames(const std::wstring& pattern,
                                          const std::vector<std::wstring>& before) {
    std::vector<std::wstring> added;
    for (const std::wstring& name : NamesMatching(pattern))
        if (std::find(before.begin(), before.end(), name) == before.end())
            added.push_back(name);
    return added;
}

} // namespace tolvik::test
