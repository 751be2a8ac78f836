// Folders outside the user's profile, where a user may redirect a known folder (another drive, a
// share), and the account that owns what the user makes there.
#pragma once

#include "common/fixtures.h"
#include "support/handles.h"

#include <windows.h>

#include <sddl.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::test {

// A new, empty folder at the root of the Windows folder's drive ("C:\<hint>-<process>-<n>"):
// outside the user's profile, which holds the temporary folder, and outside every folder of the
// machine. Deleted with everything in it when the object is destroyed.
class DriveRootFolder {
  public:
    explicit DriveRootFolder(std::wstring_view hint) {
        wchar_t windows[MAX_PATH] = {};
        const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
        if (length < 3 || length >= MAX_PATH)
            return;
        const std::wstring root(windows, 3); // "C:\"
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::wstring path = root + std::wstring(hint) + L"-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(attempt);
            if (CreateDirectoryW(path.c_str(), nullptr)) {
                path_ = path;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return;
        }
    }
    DriveRootFolder(const DriveRootFolder&) = delete;
    DriveRootFolder& operator=(const DriveRootFolder&) = delete;
    ~DriveRootFolder() {
        if (!path_.empty())
            DeleteTree(path_);
    }
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(std::wstring_view relative) const {
        return path_ + L"\\" + std::wstring(relative);
    }

  private:
    std::wstring path_;
};

// The SID of the process's token user as text ("S-1-5-21-..."); empty when it cannot be read.
inline std::wstring TokenUserSidText() {
    UniqueHandleKernel token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
        return {};
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size))
        return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// A security descriptor, as text, of a folder the token's user owns and alone may change: what a
// folder redirected to another drive or a share has.
inline std::wstring OwnedByUserSddl() {
    const std::wstring user = TokenUserSidText();
    return L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
}

// The exact "\\?\" form of a plain full path on a drive, as the security seam names paths.
inline std::wstring ExactDrivePath(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

} // namespace tolvik::test
