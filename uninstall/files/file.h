// One Windows file handle for reading a whole file.
//
// Opening retries once with the long-path form of the name. A File only ever reads: every change
// to a file goes through places/places.h, which checks where it lands.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace tolvik {

// Mode flags of Open.
inline constexpr unsigned ModeShareWrite = 0x04; // others may write meanwhile
inline constexpr unsigned ModeExclusive = 0x08;  // others may not read meanwhile

class File {
  public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    // True when the file was opened for reading.
    virtual bool Open(const std::wstring& name, unsigned mode);
    // True when the handle was closed, or nothing was open.
    virtual bool Close();
    // Bytes read: 0 at the end of the file and, while error reports are on, after a failure (later
    // reads then return 0 at once); -1 for a failure when reports are off.
    virtual std::int64_t Read(void* buffer, std::size_t count);
    // method: FILE_BEGIN (0), FILE_CURRENT (1), FILE_END (2).
    virtual void Seek(std::int64_t offset, DWORD method);
    virtual std::uint64_t Tell();
    virtual bool IsOpened() const;
    // Length in bytes; the position is kept.
    virtual std::uint64_t FileLength();

    void DisableErrorReports();

    const std::wstring& Name() const { return name_; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool reportErrors_ = true;
    bool readFailed_ = false;
    std::wstring name_;
};

} // namespace tolvik
