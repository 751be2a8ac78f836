// One Windows file handle for whole-file reading and writing.
//
// Opening and creating retry once with the long-path form of the name. A file created through
// Create and still open when the object is destroyed is unfinished and gets deleted: a created
// file stays on disk only when it was closed with Close.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace tolvik {

// Mode flags; each operation looks only at its own bits.
inline constexpr unsigned ModeUpdate = 0x01;      // Open: read and write
inline constexpr unsigned ModeWrite = 0x02;       // Open/Create: write access only
inline constexpr unsigned ModeShareWrite = 0x04;  // Open: others may write meanwhile
inline constexpr unsigned ModeExclusive = 0x08;   // Open: others may not read meanwhile
inline constexpr unsigned ModeShareRead = 0x10;   // Create: others may read meanwhile
inline constexpr unsigned ModeKeepName = 0x20;    // Create: try the plain name even when it
                                                  // ends in a dot or a space

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    // True when the file was opened.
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

    // True when the file was created (an existing one is truncated).
    bool Create(const std::wstring& name, unsigned mode);
    // True when Windows wrote all of the data; a count of 0 is true without a call.
    bool Write(const void* data, std::size_t count);
    // True when Windows wrote the file's buffered data to the disk.
    bool Flush();
    void DisableErrorReports();

    const std::wstring& Name() const { return name_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool created_ = false;
    bool reportErrors_ = true;
    bool readFailed_ = false;
    std::wstring name_;
    // The created file as an absolute name, fixed when it was created, so the deletion of an
    // unfinished file cannot reach a namesake after the current directory changed.
    std::wstring removalName_;
};

} // namespace tolvik
