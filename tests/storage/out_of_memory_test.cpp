// Out of memory inside the registry layer: every operation reports it as the failure it reports
// anyway (a write's error code, a read's default), never by ending the process. The allocation
// that fails is chosen by count: each operation runs once for every allocation it makes, with
// that one failing.
#include "storage/registry.h"

#include "common/allocation_limit.h"
#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Runs the operation with its 1st, 2nd, ... allocation failing, until a run fails none; check
// judges each run's result. Returns how many runs met a failing allocation.
int WithEachAllocationFailing(const std::function<void()>& operation,
                              const std::function<void(bool failed)>& check) {
    int failingRuns = 0;
    for (long allowed = 0; allowed < 10000; ++allowed) {
        LimitReached = false;
        AllocationsLeft = allowed;
        operation();
        AllocationsLeft = -1;
        const bool failed = LimitReached;
        check(failed);
        if (!failed)
            break;
        ++failingRuns;
    }
    return failingRuns;
}

const std::wstring ProductKey = L"Software\\Tolvik";
const std::wstring LongText(300, L'x'); // longer than any small-string buffer
// A key path of three long names (a single name may not exceed 255 characters).
const std::wstring LongKey =
    std::wstring(100, L'k') + L"\\" + std::wstring(100, L'l') + L"\\" + std::wstring(100, L'm');

TEST(OutOfMemory, WritesReturnTheErrorAndReadsTheirDefault) {
    ScratchRegKey product(HKEY_CURRENT_USER, ProductKey);
    ScratchRegKey classKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + LongKey.substr(0, 100));
    const std::wstring stored = ProductKey + L"\\" + LongKey;
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, stored, L"v", LongText), ERROR_SUCCESS);
    ASSERT_EQ(WriteString(HKEY_CURRENT_USER, stored, L"s", L"short"), ERROR_SUCCESS);
    const DWORD five = 5;
    ASSERT_EQ(WriteValue(HKEY_CURRENT_USER, stored, L"n", REG_DWORD, &five, sizeof five),
              ERROR_SUCCESS);
    ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + LongKey, L"", L"x"),
              ERROR_SUCCESS);

    DWORD status = 0;
    EXPECT_GT(
        WithEachAllocationFailing(
            [&] { status = SetRegString(HKEY_CURRENT_USER, LongKey, LongText, LongText); },
            [&](bool failed) { EXPECT_EQ(status, failed ? DWORD{ERROR_NOT_ENOUGH_MEMORY} : 0u); }),
        0);
    EXPECT_GT(
        WithEachAllocationFailing(
            [&] { status = SetRegNumber(HKEY_CURRENT_USER, LongKey, LongText, 7); },
            [&](bool failed) { EXPECT_EQ(status, failed ? DWORD{ERROR_NOT_ENOUGH_MEMORY} : 0u); }),
        0);

    std::wstring text;
    bool read = false;
    EXPECT_GT(WithEachAllocationFailing(
                  [&] {
                      text = L"before";
                      read = GetRegString(HKEY_CURRENT_USER, LongKey, L"v", text, L"default");
                  },
                  [&](bool failed) {
                      EXPECT_EQ(read, !failed);
                      EXPECT_EQ(text, failed ? L"default" : LongText);
                  }),
              0);
    wchar_t buffer[8] = {};
    EXPECT_GT(
        WithEachAllocationFailing(
            [&] { read = GetRegStringBuf(HKEY_CURRENT_USER, LongKey, L"s", buffer, L"dflt"); },
            [&](bool failed) {
                EXPECT_EQ(read, !failed);
                EXPECT_EQ(std::wstring(buffer), failed ? L"dflt" : L"short");
            }),
        0);
    DWORD number = 0;
    EXPECT_GT(WithEachAllocationFailing([&] { number = GetRegNumber(LongKey, L"n", 9); },
                                        [&](bool failed) { EXPECT_EQ(number, failed ? 9u : 5u); }),
              0);
    bool exists = false;
    EXPECT_GT(WithEachAllocationFailing([&] { exists = MachineClassKeyExists(LongKey); },
                                        [&](bool failed) { EXPECT_EQ(exists, !failed); }),
              0);

    // Deletions stop where they are; once memory is there again they finish.
    WithEachAllocationFailing([&] { DeleteRegValue(HKEY_CURRENT_USER, LongKey, L"n"); },
                              [](bool) {});
    WithEachAllocationFailing([&] { DeleteRegTree(HKEY_CURRENT_USER, L""); }, [](bool) {});
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductKey));
}

} // namespace
