#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixtures.h"
#include "files/file.h"
#include "support/handles.h"

namespace tolvik {
namespace {

using test::CurrentDirGuard;
using test::PathExists;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// Raw handles opened beside the code under test, to see what it shares and locks.
UniqueHandleKernel OpenDirect(const std::wstring& path, DWORD access,
                              DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE |
                                              FILE_SHARE_DELETE) {
    return UniqueHandleKernel(CreateFileW((L"\\\\?\\" + path).c_str(), access, sharing, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
}

std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

constexpr std::size_t kPage = 4096;

// Memory to read into whose tail can be made read-only: a read that reaches a read-only page
// fails for real (ERROR_NOACCESS) and consumes nothing.
class ReadTarget {
  public:
    explicit ReadTarget(std::size_t size) : size_((size + kPage - 1) / kPage * kPage) {
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base_)
            ADD_FAILURE() << "VirtualAlloc failed";
    }
    ReadTarget(const ReadTarget&) = delete;
    ReadTarget& operator=(const ReadTarget&) = delete;
    ~ReadTarget() {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    char* Data() const { return base_; }
    // Only the first bytes (a whole number of pages) stay writable.
    void LimitWritable(std::size_t writable) {
        DWORD old = 0;
        EXPECT_TRUE(VirtualProtect(base_, size_, PAGE_READWRITE, &old));
        if (writable < size_) {
            EXPECT_TRUE(VirtualProtect(base_ + writable, size_ - writable, PAGE_READONLY, &old));
        }
    }

  private:
    std::size_t size_;
    char* base_ = nullptr;
};

class FileTest : public testing::Test {
  protected:
    TempFolder folder_{L"file"};
};

struct AccessCase {
    const char* label;
    unsigned mode;
    bool othersMayRead;
    bool othersMayWrite;
};

// What each mode flag leaves to others; the handle itself only ever reads.
TEST_F(FileTest, ModeFlagsChooseSharingAndTheHandleOnlyReads) {
    const AccessCase cases[] = {
        {"open plain", 0, true, false},
        {"open share-write", ModeShareWrite, true, true},
        {"open exclusive", ModeExclusive, false, false},
        {"open exclusive+share-write", ModeExclusive | ModeShareWrite, false, true},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring path = folder_ / L"access.bin";
        ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
        File file;
        ASSERT_TRUE(file.Open(path, c.mode));
        EXPECT_TRUE(file.IsOpened());
        // Others: the other handle allows everything, so only our sharing decides.
        EXPECT_EQ(OpenDirect(path, GENERIC_READ).Valid(), c.othersMayRead);
        EXPECT_EQ(OpenDirect(path, GENERIC_WRITE).Valid(), c.othersMayWrite);
        char buffer[4] = {};
        file.DisableErrorReports();
        EXPECT_EQ(file.Read(buffer, 2), 2);
        EXPECT_EQ(std::string(buffer), "01");
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(ReadFileBytes(path), "0123456789");
    }
}

TEST_F(FileTest, OpenFailsForMissingFileAndKeepsNoName) {
    File file;
    EXPECT_FALSE(file.Open(folder_ / L"missing.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(file.Name(), L"");
    EXPECT_TRUE(file.Close()); // nothing held
}

// A name ending in a dot or a space never opens its twin without that character.
TEST_F(FileTest, OpenNeverTakesTheDotlessTwin) {
    for (const wchar_t* name : {L"twin.", L"twin "}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        TempFolder sub{L"twin"};
        ASSERT_TRUE(WriteFileBytes(sub / L"twin", "plain"));
        File missing;
        EXPECT_FALSE(missing.Open(sub / name, 0));
        ASSERT_TRUE(WriteFileBytes(sub / name, "exact")); // written through the long form
        File file;
        ASSERT_TRUE(file.Open(sub / name, 0));
        char buffer[8] = {};
        EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer), "exact");
    }
}

// A relative name ending in a dot is made absolute from the current directory for the long form.
TEST_F(FileTest, RelativeNameEndingInDotIsOpenedInCurrentDirectory) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"rel", "twin"));
    ASSERT_TRUE(WriteFileBytes(folder_ / L"rel.", "dotted"));
    CurrentDirGuard guard;
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
    File reader;
    ASSERT_TRUE(reader.Open(L"rel.", 0));
    char buffer[8] = {};
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "dotted");
}

TEST_F(FileTest, OpenWorksBeyondMaxPath) {
    std::wstring deep = folder_.Path();
    while (deep.size() <= MAX_PATH + 20) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring path = deep + L"\\long.txt";
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_TRUE(WriteFileBytes(path, "long"));
    File reader;
    ASSERT_TRUE(reader.Open(path, 0));
    EXPECT_EQ(reader.FileLength(), 4u);
}

// Destroying a File that is still open closes it and deletes nothing.
TEST_F(FileTest, DestructionDeletesNothing) {
    const std::wstring opened = folder_ / L"opened.txt";
    const std::wstring dotted = folder_ / L"opened.";
    ASSERT_TRUE(WriteFileBytes(opened, "keep"));
    ASSERT_TRUE(WriteFileBytes(dotted, "dotted"));
    {
        File a, b;
        ASSERT_TRUE(a.Open(opened, 0));
        ASSERT_TRUE(b.Open(dotted, ModeExclusive));
    }
    EXPECT_EQ(ReadFileBytes(opened), "keep");
    EXPECT_EQ(ReadFileBytes(dotted), "dotted");
    EXPECT_TRUE(OpenDirect(dotted, GENERIC_READ, 0).Valid()) << "closed, shared with all again";
}

// After Close the handle is forgotten: destroying the object must not close a handle that
// Windows has meanwhile given to someone else (handle values are reused).
TEST_F(FileTest, CloseForgetsTheHandle) {
    const std::wstring path = folder_ / L"closed.txt";
    ASSERT_TRUE(WriteFileBytes(path, "x"));
    UniqueHandleKernel reused;
    {
        File file;
        ASSERT_TRUE(file.Open(path, 0));
        EXPECT_TRUE(file.Close());
        EXPECT_FALSE(file.IsOpened());
        EXPECT_TRUE(file.Close()); // nothing held
        reused = OpenDirect(path, GENERIC_WRITE);
        ASSERT_TRUE(reused.Valid());
    }
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(reused.Get(), "y", 1, &written, nullptr));
}

TEST_F(FileTest, ReadWithoutAHandleFailsAndIsNotRemembered) {
    File file;
    char buffer[1];
    EXPECT_EQ(file.Read(buffer, 1), -1); // nothing open is no read failure to remember
    EXPECT_EQ(file.Read(buffer, 1), -1);
}

// Reads that fail for real (into memory that is not writable) give 0 with reports on, and keep
// giving 0; -1 with reports off.
TEST_F(FileTest, FailedReadGivesZeroOrMinusOne) {
    const std::wstring path = folder_ / L"w.txt";
    ASSERT_TRUE(WriteFileBytes(path, "content"));
    ReadTarget target(kPage);
    target.LimitWritable(0);
    {
        File reporting;
        ASSERT_TRUE(reporting.Open(path, 0));
        EXPECT_EQ(reporting.Read(target.Data(), 16), 0);
        EXPECT_EQ(reporting.Read(target.Data(), 16), 0);
    }
    File silent;
    ASSERT_TRUE(silent.Open(path, 0));
    silent.DisableErrorReports();
    EXPECT_EQ(silent.Read(target.Data(), 16), -1);
    EXPECT_EQ(silent.Read(target.Data(), 16), -1);
}

// A read into memory that is not writable fails for real (ERROR_NOACCESS) without consuming
// data; making the memory writable again lets the same read succeed. With reports on the object
// then no longer asks Windows; with reports off it does; a new Open clears the failure.
TEST_F(FileTest, ReadAfterFailureDependsOnErrorReports) {
    const std::wstring path = folder_ / L"data.txt";
    ASSERT_TRUE(WriteFileBytes(path, Bytes(100)));
    ReadTarget target(kPage);

    for (bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "reports on" : "reports off");
        File file;
        ASSERT_TRUE(file.Open(path, 0));
        if (!reports)
            file.DisableErrorReports();
        target.LimitWritable(0);
        EXPECT_EQ(file.Read(target.Data(), 200), reports ? 0 : -1);
        target.LimitWritable(kPage);
        EXPECT_EQ(file.Read(target.Data(), 200), reports ? 0 : 100);
        if (reports) {
            file.DisableErrorReports(); // the failure stays remembered
            EXPECT_EQ(file.Read(target.Data(), 200), 0);
            ASSERT_TRUE(file.Open(path, 0));
            EXPECT_EQ(file.Read(target.Data(), 200), 100);
            EXPECT_EQ(std::string(target.Data(), 100), Bytes(100));
        }
    }
}

// A large read that fails is retried once with 20,000 bytes on a pipe, but not on a disk file
// (there only a lock violation is retried, with 32,768 bytes).
TEST_F(FileTest, FailedLargeReadIsRetriedSmallerOnPipes) {
    const std::string content = Bytes(30000);
    ReadTarget target(65536);

    const std::wstring path = folder_ / L"big.bin";
    ASSERT_TRUE(WriteFileBytes(path, content));
    File disk;
    ASSERT_TRUE(disk.Open(path, 0));
    disk.DisableErrorReports();
    target.LimitWritable(20480);
    EXPECT_EQ(disk.Read(target.Data(), 65536), -1);
    EXPECT_EQ(disk.Tell(), 0u);
    EXPECT_EQ(disk.Read(target.Data(), 20000), 20000);

    const std::wstring pipeName =
        L"\\\\.\\pipe\\tolvik-file-retry-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandleKernel server(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                               nullptr));
    ASSERT_TRUE(server.Valid());
    File pipe;
    ASSERT_TRUE(pipe.Open(pipeName, 0));
    pipe.DisableErrorReports();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(server.Get(), content.data(), 30000, &written, nullptr));
    // The smaller block fits into the writable part, but nothing smaller is tried after it.
    target.LimitWritable(16384);
    EXPECT_EQ(pipe.Read(target.Data(), 65536), -1);
    target.LimitWritable(20480);
    ASSERT_EQ(pipe.Read(target.Data(), 65536), 20000);
    EXPECT_EQ(std::string(target.Data(), 20000), content.substr(0, 20000));
    ASSERT_EQ(pipe.Read(target.Data(), 20001), 10000); // no failure: the rest as asked
    EXPECT_EQ(std::string(target.Data(), 10000), content.substr(20000));
}

// A pipe whose writer is gone fails every read, the 20,000-byte retry included.
TEST_F(FileTest, ReadFromBrokenPipeFails) {
    const std::wstring pipeName =
        L"\\\\.\\pipe\\tolvik-file-broken-" + std::to_wstring(GetCurrentProcessId());
    for (bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "reports on" : "reports off");
        UniqueHandleKernel server(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                                   nullptr));
        ASSERT_TRUE(server.Valid());
        File file;
        ASSERT_TRUE(file.Open(pipeName, 0));
        if (!reports)
            file.DisableErrorReports();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(server.Get(), "hello", 5, &written, nullptr));
        server.Reset();
        std::vector<char> buffer(65536);
        EXPECT_EQ(file.Read(buffer.data(), 65536), 5); // what was written before stays readable
        EXPECT_EQ(file.Read(buffer.data(), 65536), reports ? 0 : -1);
        EXPECT_EQ(file.Read(buffer.data(), 65536), reports ? 0 : -1);
    }
}

TEST_F(FileTest, SeekTellAndLength) {
    const std::wstring path = folder_ / L"hundred.bin";
    ASSERT_TRUE(WriteFileBytes(path, Bytes(100)));
    struct Case {
        std::int64_t start;
        std::int64_t offset;
        DWORD method;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 10, FILE_BEGIN, 10},
        {50, -10, FILE_END, 90},
        {50, 0, FILE_END, 100},
        {50, 20, FILE_END, 120}, // past the end is allowed
        {20, 5, FILE_CURRENT, 25},
        {20, -5, FILE_CURRENT, 15},
        {20, -20, FILE_CURRENT, 0},
        {20, -21, FILE_CURRENT, 20},             // before the start: refused, position kept
        {50, -200, FILE_END, 50},                // before the start: refused, position kept
        {0, 5000000000, FILE_BEGIN, 5000000000}, // the high 32 bits count
        {5000000000, -1, FILE_CURRENT, 4999999999},
        {5000000000, 7, FILE_CURRENT, 5000000007},
    };
    File file;
    ASSERT_TRUE(file.Open(path, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.offset << " " << c.method);
        file.Seek(c.start, FILE_BEGIN);
        ASSERT_EQ(file.Tell(), static_cast<std::uint64_t>(c.start));
        file.Seek(c.offset, c.method);
        EXPECT_EQ(file.Tell(), c.expected);
        EXPECT_EQ(file.FileLength(), 100u);
        EXPECT_EQ(file.Tell(), c.expected); // FileLength keeps the position
    }

    // Reading goes on from the position Seek set.
    file.Seek(-10, FILE_END);
    char buffer[32] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer), Bytes(100).substr(90));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0); // end of file, no failure
    file.Seek(0, FILE_BEGIN);
    EXPECT_EQ(file.Read(buffer, 4), 4);
}

TEST_F(FileTest, LargeFileIsReadWholeAndLengthKeepsThePosition) {
    const std::wstring path = folder_ / L"grow.bin";
    const std::string block = Bytes(70000);
    ASSERT_TRUE(WriteFileBytes(path, block));
    File file;
    ASSERT_TRUE(file.Open(path, 0));
    EXPECT_EQ(file.FileLength(), 70000u);
    EXPECT_EQ(file.Tell(), 0u);
    std::vector<char> back(70000);
    std::size_t total = 0;
    while (total < back.size()) {
        std::int64_t n = file.Read(back.data() + total, back.size() - total);
        ASSERT_GT(n, 0);
        total += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(back.data(), back.size()), block);
    EXPECT_EQ(file.Tell(), 70000u);
    EXPECT_EQ(file.FileLength(), 70000u);
}

} // namespace
} // namespace tolvik
