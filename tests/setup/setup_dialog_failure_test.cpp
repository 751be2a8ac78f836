// A setup dialog that cannot be set up (out of memory while it builds its note or loads the
// choices) ends as Cancel does: exit code 1, nothing saved or applied, and it never shows, silent
// or not. The allocation that fails is chosen by count, from the dialog's initialisation on.
#include "localization/strings.h"
#include "program/options.h"
#include "program/startup.h"
#include "support/system_library.h"
#include "resources/setup_dialog_ids.h"
#include "setup/dialogs.h"
#include "support/handles.h"

#include "common/setup_test_support.h"

#include "common/allocation_limit.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Allocations the dialog may make from its WM_INITDIALOG on, before the next one fails.
long AllowedInInit = -1;
// The setup dialog asked to show itself.
int ShowRequests = 0;

// Sets the limit as the setup dialog's initialisation begins, and counts its show requests.
LRESULT CALLBACK WatchSetupDialog(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && GetDlgItem(message->hwnd, IDC_SETUPNOTE) != nullptr) {
        if (message->message == WM_INITDIALOG) {
            LimitReached = false;
            AllocationsLeft = AllowedInInit;
        } else if (message->message == WM_SHOWWINDOW && message->wParam != FALSE) {
            ++ShowRequests;
            // A dialog that did get set up shows, and ends here.
            PostMessageW(message->hwnd, WM_COMMAND, IDCANCEL, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Lifts the limit once the initialisation is over: only its allocations fail.
LRESULT CALLBACK EndOfInit(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_INITDIALOG &&
        GetDlgItem(message->hwnd, IDC_SETUPNOTE) != nullptr)
        AllocationsLeft = -1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct DialogRun {
    INT_PTR result = -2;
    int exitCode = -1;
    bool failed = false; // an allocation failed in it
    bool shown = false;
};

DialogRun RunSetupDialog(long allowed, int silentLevel) {
    const int savedSilent = Options().SilentLevel;
    Options().SilentLevel = silentLevel;
    Program().ExitCode = 0;
    ShowRequests = 0;
    AllowedInInit = allowed;
    DialogRun run;
    run.result = ShowSetupDialog(test::TestInstallation());
    AllocationsLeft = -1;
    run.failed = LimitReached;
    LimitReached = false;
    run.exitCode = Program().ExitCode;
    run.shown = ShowRequests > 0;
    Program().ExitCode = 0;
    Options().SilentLevel = savedSilent;
    return run;
}

TEST(SetupDialogStart, ADialogThatCannotBeSetUpEndsAsCancelDoes) {
    if (ProgramInstance() == nullptr)
        LoadLanguageModule(GetModuleHandleW(nullptr), test::BinDir());
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    ASSERT_NE(richEdit.Get(), nullptr);
    SetupFootprint footprint;
    // Stored choices that a dialog left in its template state would turn off.
    const DWORD on = 1;
    ASSERT_EQ(WriteValue(HKCU, L"Software\\Tolvik\\Setup\\.zip", L"Set", REG_DWORD, &on, sizeof on),
              ERROR_SUCCESS);
    const RegTreeSnapshot before = TakeSnapshot(HKCU, L"Software\\Tolvik", 0);

    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, WatchSetupDialog, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const HHOOK after =
        SetWindowsHookExW(WH_CALLWNDPROCRET, EndOfInit, nullptr, GetCurrentThreadId());
    ASSERT_NE(after, nullptr);
    // The first allocations, then further ones farther apart, until the set-up completes.
    int failedRuns = 0;
    long allowed = 0;
    for (long step = 1; allowed < 100000; allowed += step, step += step / 2 + 1) {
        SCOPED_TRACE(testing::Message() << "allocation " << allowed << " fails");
        const DialogRun run = RunSetupDialog(allowed, 0);
        // Set up, or a failure that a lower layer passed over (a registry read then gives its
        // default): the dialog shows.
        if (!run.failed || run.shown)
            break;
        ++failedRuns;
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.shown);
    }
    // Silent: the same end, never an OK of the template's empty boxes.
    for (const long early : {0L, 1L, 3L}) {
        SCOPED_TRACE(testing::Message() << "silent, allocation " << early << " fails");
        const DialogRun run = RunSetupDialog(early, 1);
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.shown);
    }
    UnhookWindowsHookEx(after);
    UnhookWindowsHookEx(hook);

    EXPECT_GT(failedRuns, 3) << "the set-up allocates";
    EXPECT_TRUE(SameTree(TakeSnapshot(HKCU, L"Software\\Tolvik", 0), before)) << "nothing saved";
    EXPECT_FALSE(KeyExists(HKCR, L".zov")) << "nothing applied";
    EXPECT_FALSE(KeyExists(HKLM, Absolute(UninstallEntryKey)));
}

} // namespace
