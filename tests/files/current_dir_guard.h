// Restores the process's current directory when the scope ends. Declare it after any TempFolder
// that becomes the current directory, so the folder is left before it is deleted.
#pragma once

#include <windows.h>

#include <string>

namespace tolvik::test {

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

} // namespace tolvik::test
