#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixtures.h"
#include "files/current_dir_guard.h"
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

// Names in a folder exactly as stored (the long form keeps trailing dots and spaces).
std::vector<std::wstring> ListNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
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
    bool create; // Create instead of Open
    bool canRead;
    bool canWrite;
    bool othersMayRead;
    bool othersMayWrite;
};

// What each mode flag grants the handle and leaves to others, for Open and for Create.
TEST_F(FileTest, ModeFlagsChooseAccessAndSharing) {
    const AccessCase cases[] = {
        {"open plain", 0, false, true, false, true, false},
        {"open update", ModeUpdate, false, true, true, true, false},
        {"open write", ModeWrite, false, false, true, true, false},
        {"open write+update", ModeWrite | ModeUpdate, false, false, true, true, false},
        {"open share-write", ModeShareWrite, false, true, false, true, true},
        {"open exclusive", ModeExclusive, false, true, false, false, false},
        {"open exclusive+share-write", ModeExclusive | ModeShareWrite, false, true, false, false,
         true},
        {"open ignores create flags", ModeShareRead | ModeKeepName, false, true, false, true,
         false},
        {"create plain", 0, true, true, true, false, false},
        {"create write", ModeWrite, true, false, true, false, false},
        {"create share-read", ModeShareRead, true, true, true, true, false},
        {"create settings file", ModeUpdate | ModeShareRead, true, true, true, true, false},
        {"create ignores open flags", ModeUpdate | ModeShareWrite | ModeExclusive, true, true, true,
         false, false},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring path = folder_ / L"access.bin";
        ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
        File file;
        ASSERT_TRUE(c.create ? file.Create(path, c.mode) : file.Open(path, c.mode));
        EXPECT_TRUE(file.IsOpened());
        // Others: the other handle allows everything, so only our sharing decides.
        EXPECT_EQ(OpenDirect(path, GENERIC_READ).Valid(), c.othersMayRead);
        EXPECT_EQ(OpenDirect(path, GENERIC_WRITE).Valid(), c.othersMayWrite);
        EXPECT_EQ(file.Write("xy", 2), c.canWrite);
        file.Seek(0, FILE_BEGIN);
        char buffer[4] = {};
        file.DisableErrorReports();
        EXPECT_EQ(file.Read(buffer, 1), c.canRead ? 1 : -1);
        EXPECT_TRUE(file.Close());
        EXPECT_TRUE(PathExists(path));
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

TEST_F(FileTest, CreateTruncatesAndKeepsNameEvenOnFailure) {
    const std::wstring path = folder_ / L"out.txt";
    ASSERT_TRUE(WriteFileBytes(path, "old content that is longer"));
    {
        File file;
        ASSERT_TRUE(file.Create(path, ModeWrite));
        EXPECT_EQ(file.Name(), path);
        EXPECT_TRUE(file.Write("new", 3));
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadFileBytes(path), "new");

    File failed;
    const std::wstring inMissingFolder = folder_ / L"no\\such\\out.txt";
    EXPECT_FALSE(failed.Create(inMissingFolder, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(failed.Name(), inMissingFolder);
    EXPECT_FALSE(failed.IsOpened());
}

// A trailing dot or space is kept only through the long form; ModeKeepName lets Windows drop it.
TEST_F(FileTest, CreateKeepsTrailingDotOrSpaceThroughLongForm) {
    struct Case {
        const wchar_t* name;
        unsigned mode;
        const wchar_t* stored;
    };
    const Case cases[] = {
        {L"dot.", 0, L"dot."},
        {L"space ", 0, L"space "},
        {L"dot.", ModeKeepName, L"dot"},
        {L"space ", ModeKeepName, L"space"},
        {L"plain.txt", ModeKeepName, L"plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        TempFolder sub{L"name"};
        {
            File file;
            ASSERT_TRUE(file.Create(sub / c.name, c.mode));
            EXPECT_TRUE(file.Write("abc", 3));
            EXPECT_TRUE(file.Close());
        }
        EXPECT_EQ(ListNames(sub.Path()), std::vector<std::wstring>{c.stored});

        // Open finds it again by the name it was created with.
        File reader;
        if (std::wstring(c.name) == c.stored) {
            ASSERT_TRUE(reader.Open(sub / c.name, 0));
            char buffer[8] = {};
            EXPECT_EQ(reader.Read(buffer, sizeof buffer), 3);
            EXPECT_EQ(std::string(buffer), "abc");
        }
    }
}

// A name that already is a long form keeps its trailing dot as it is: no other form is needed.
TEST_F(FileTest, CreateTakesLongFormNameEndingInDot) {
    File file;
    ASSERT_TRUE(file.Create(L"\\\\?\\" + (folder_ / L"given."), 0));
    EXPECT_TRUE(file.Write("1", 1));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ListNames(folder_.Path()), std::vector<std::wstring>{L"given."});
}

// A name ending in a dot or a space never opens its twin without that character.
TEST_F(FileTest, OpenNeverTakesTheDotlessTwin) {
    for (const wchar_t* name : {L"twin.", L"twin "}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        TempFolder sub{L"twin"};
        ASSERT_TRUE(WriteFileBytes(sub / L"twin", "plain"));
        File missing;
        EXPECT_FALSE(missing.Open(sub / name, ModeUpdate));
        ASSERT_TRUE(WriteFileBytes(sub / name, "exact")); // written through the long form
        {
            File file;
            ASSERT_TRUE(file.Open(sub / name, ModeUpdate));
            char buffer[8] = {};
            EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
            EXPECT_EQ(std::string(buffer), "exact");
            EXPECT_TRUE(file.Write("!", 1));
        }
        EXPECT_EQ(ReadFileBytes(sub / L"twin"), "plain");
        EXPECT_EQ(ReadFileBytes(sub / name), "exact!");
    }
}

// A relative name ending in a dot is made absolute from the current directory for the long form.
TEST_F(FileTest, RelativeNameEndingInDotIsCreatedInCurrentDirectory) {
    CurrentDirGuard guard;
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
    {
        File file;
        ASSERT_TRUE(file.Create(L"rel.", ModeWrite));
        EXPECT_TRUE(file.Write("1", 1));
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ListNames(folder_.Path()), std::vector<std::wstring>{L"rel."});
    File reader;
    EXPECT_TRUE(reader.Open(L"rel.", 0));
}

TEST_F(FileTest, OpenAndCreateWorkBeyondMaxPath) {
    std::wstring deep = folder_.Path();
    while (deep.size() <= MAX_PATH + 20) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring path = deep + L"\\long.txt";
    {
        File file;
        ASSERT_TRUE(file.Create(path, 0));
        EXPECT_TRUE(file.Write("long", 4));
        EXPECT_TRUE(file.Close());
    }
    File reader;
    ASSERT_TRUE(reader.Open(path, 0));
    EXPECT_EQ(reader.FileLength(), 4u);
}

// Only a created file closed with Close stays; an opened one is never deleted.
TEST_F(FileTest, DestructionDeletesOnlyUnfinishedCreatedFiles) {
    const std::wstring unfinished = folder_ / L"unfinished.txt";
    const std::wstring finished = folder_ / L"finished.txt";
    const std::wstring opened = folder_ / L"opened.txt";
    const std::wstring dotted = folder_ / L"unfinished.";
    ASSERT_TRUE(WriteFileBytes(opened, "keep"));
    {
        File a, b, c, d;
        ASSERT_TRUE(a.Create(unfinished, ModeWrite));
        EXPECT_TRUE(a.Write("data", 4));
        ASSERT_TRUE(b.Create(finished, ModeWrite));
        EXPECT_TRUE(b.Write("data", 4));
        EXPECT_TRUE(b.Close());
        ASSERT_TRUE(c.Open(opened, ModeUpdate));
        EXPECT_TRUE(c.Write("K", 1));
        ASSERT_TRUE(d.Create(dotted, 0));
        EXPECT_TRUE(PathExists(unfinished));
    }
    EXPECT_FALSE(PathExists(unfinished));
    EXPECT_EQ(ReadFileBytes(finished), "data");
    EXPECT_EQ(ReadFileBytes(opened), "Keep");
    EXPECT_EQ(ListNames(folder_.Path()),
              (std::vector<std::wstring>{L"finished.txt", L"opened.txt"}));
}

// A failed Create holds nothing, so destroying it must not delete the existing file it met.
TEST_F(FileTest, FailedCreateDeletesNothing) {
    const std::wstring path = folder_ / L"busy.txt";
    ASSERT_TRUE(WriteFileBytes(path, "precious"));
    {
        UniqueHandleKernel holder = OpenDirect(path, GENERIC_READ, 0);
        ASSERT_TRUE(holder.Valid());
        File file;
        EXPECT_FALSE(file.Create(path, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadFileBytes(path), "precious");
}

// The unfinished file is the one that was created, even when its relative name means another
// file by the time the object is destroyed.
TEST_F(FileTest, UnfinishedRelativeFileIsDeletedWhereItWasCreated) {
    struct Case {
        const wchar_t* name;
        const wchar_t* stored;
    };
    for (const Case& c : {Case{L"same.txt", L"same.txt"}, Case{L".\\same.txt", L"same.txt"},
                          Case{L"same.", L"same."}, Case{L"same ", L"same "}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        TempFolder here{L"here"};
        TempFolder other{L"other"};
        ASSERT_TRUE(WriteFileBytes(other / c.stored, "namesake")); // written through the long form
        CurrentDirGuard guard;
        ASSERT_TRUE(SetCurrentDirectoryW(here.Path().c_str()));
        {
            File file;
            ASSERT_TRUE(file.Create(c.name, ModeWrite));
            EXPECT_EQ(ListNames(here.Path()), std::vector<std::wstring>{c.stored});
            ASSERT_TRUE(SetCurrentDirectoryW(other.Path().c_str()));
        }
        EXPECT_EQ(ListNames(here.Path()).size(), 0u);
        EXPECT_EQ(ReadFileBytes(other / c.stored), "namesake");
    }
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

TEST_F(FileTest, WriteOfNothingNeedsNoHandle) {
    File file;
    EXPECT_TRUE(file.Write("ignored", 0));
    EXPECT_FALSE(file.Write("x", 1));
    char buffer[1];
    EXPECT_EQ(file.Read(buffer, 1), -1); // nothing open is no read failure to remember
}

// Reads of a file opened for writing only fail for real.
TEST_F(FileTest, FailedReadGivesZeroOrMinusOne) {
    const std::wstring path = folder_ / L"w.txt";
    ASSERT_TRUE(WriteFileBytes(path, "content"));
    char buffer[16];
    {
        File reporting;
        ASSERT_TRUE(reporting.Open(path, ModeWrite));
        EXPECT_EQ(reporting.Read(buffer, sizeof buffer), 0);
        EXPECT_EQ(reporting.Read(buffer, sizeof buffer), 0);
    }
    File silent;
    ASSERT_TRUE(silent.Open(path, ModeWrite));
    silent.DisableErrorReports();
    EXPECT_EQ(silent.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(silent.Read(buffer, sizeof buffer), -1);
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

TEST_F(FileTest, WriteThenLengthOfCreatedFile) {
    const std::wstring path = folder_ / L"grow.bin";
    File file;
    ASSERT_TRUE(file.Create(path, ModeUpdate | ModeShareRead));
    EXPECT_EQ(file.FileLength(), 0u);
    const std::string block = Bytes(70000);
    EXPECT_TRUE(file.Write(block.data(), block.size()));
    EXPECT_EQ(file.Tell(), 70000u);
    EXPECT_EQ(file.FileLength(), 70000u);
    file.Seek(-70000, FILE_CURRENT);
    std::vector<char> back(70000);
    std::size_t total = 0;
    while (total < back.size()) {
        std::int64_t n = file.Read(back.data() + total, back.size() - total);
        ASSERT_GT(n, 0);
        total += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(back.data(), back.size()), block);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), block);
}

} // namespace
} // namespace tolvik
