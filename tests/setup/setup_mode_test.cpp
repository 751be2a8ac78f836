// Setup mode from end to end: the real Uninstall.exe, run with -setup from an installation folder
// of its own, silently and with its dialog driven from this process as a user would.
#include "localization/strings.h"
#include "resources/resource.h"
#include "resources/setup_dialog_ids.h"
#include "model/association_groups.h"
#include "model/context_menu_items.h"
#include "support/handles.h"

#include "common/setup_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Root of the stored setup choices in HKCU; each association group keeps its own subkey below it,
// and the shortcut choices sit in LinksKey.
const std::wstring SetupKey = L"Software\\Tolvik\\Setup";
const std::wstring LinksKey = L"Software\\Tolvik\\Setup\\Links";

// Builds a group's key from its extension, e.g. ".zip" gives "Software\Tolvik\Setup\.zip".
std::wstring GroupKey(std::wstring_view keyExtension) {
    return SetupKey + L"\\" + std::wstring(keyExtension);
}

// ASSERT_EQ in a void helper returns only from this helper when the write fails, so the calling
// test goes on; the failure is still recorded.
void StoreNumber(const std::wstring& key, const std::wstring& name, DWORD value) {
    ASSERT_EQ(WriteValue(HKCU, key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

// Gives nullopt when the value cannot be read, so comparing the result with a number also fails
// for a missing value instead of reading it as 0.
std::optional<DWORD> StoredNumber(const std::wstring& key, const std::wstring& name) {
    DWORD value = 0;
    if (!ReadDword(HKCU, key, name, value))
        return std::nullopt;
    return value;
}

// view selects the registry view to read, e.g. KEY_WOW64_32KEY for the 32-bit copy of an HKLM key;
// 0 keeps the default view.
std::optional<std::wstring> StringValue(HKEY root, const std::wstring& key,
                                        const std::wstring& name, REGSAM view = 0) {
    std::wstring value;
    if (!ReadString(root, key, name, value, view))
        return std::nullopt;
    return value;
}

// Every value name below a key, with its key path ("Setup\.zov|Set").
std::vector<std::wstring> ValueNames(const RegTreeSnapshot& tree, const std::wstring& at = L"") {
    // Values of the key itself come first, prefixed by the path so far; at the snapshot's root
    // that path is empty, so they start with "|".
    std::vector<std::wstring> names;
    for (const auto& [name, value] : tree.values)
        names.push_back(at + L"|" + name);
    // Recurses into each child and joins the names with a backslash, so a snapshot of
    // Software\Tolvik gives "Setup\.zov|Set".
    for (const auto& [child, sub] : tree.children) {
        std::vector<std::wstring> more = ValueNames(sub, at.empty() ? child : at + L"\\" + child);
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[4096] = L"";
    // WM_GETTEXT copies at most 4095 characters plus the terminator and returns the count copied,
    // so longer text comes back cut short.
    const LRESULT n = SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
    // A zero or negative count gives an empty string.
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A dialog of the process owned by owner (a message box or another dialog); null after timeoutMs.
HWND WaitForOwnedDialog(DWORD processId, HWND owner, DWORD timeoutMs = 20000) {
    // Polls every 50 ms; the timeout counts the sleeps rather than clock time, so the default
    // 20000 allows about 401 rounds, and the first dialog of the process with that exact owner
    // wins.
    for (DWORD waited = 0; waited <= timeoutMs; waited += 50) {
        for (HWND window : ProcessDialogs(processId))
            if (GetWindow(window, GW_OWNER) == owner)
                return window;
        Sleep(50);
    }
    return nullptr;
}

// Clicks a button of the dialog as the mouse would. True when the click has been handled;
// false when its handler is still busy (it opened a modal window) after timeoutMs.
bool Click(HWND dialog, int id, UINT timeoutMs = 5000) {
    // BM_CLICK is sent, so the call returns only once the button's handler has returned; if that
    // handler opens a modal window, the send outlasts the timeout and SendMessageTimeoutW returns
    // zero.
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(GetDlgItem(dialog, id), BM_CLICK, 0, 0, SMTO_NORMAL, timeoutMs,
                               &result) != 0;
}

bool Checked(HWND dialog, int id) {
    // Only BST_CHECKED counts; an indeterminate box reads as unchecked.
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
bool Enabled(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

// The check marks of the association boxes, in group order, as "1" and "0".
std::string AssociationMarks(HWND dialog) {
    // One character per entry of AssociationGroups, so character i is group i in the table's
    // order.
    std::string marks;
    for (const AssociationGroup& group : AssociationGroups)
        marks += Checked(dialog, group.checkBoxId) ? '1' : '0';
    return marks;
}

// A copy of the program and the stand-ins of the archiver's components in a folder of their own,
// and everything setup may write removed before and after the test.
class SetupMode : public testing::Test {
  protected:
    void SetUp() override {
        // CopyFileW with FALSE overwrites a file already there; the ASSERT ends SetUp, and with it
        // the test, at the first file that cannot be copied.
        for (const wchar_t* name : {L"Uninstall.exe", L"Tolvik.exe", L"zovext.dll", L"zovext32.dll",
                                    L"ZovExtInstaller.exe", L"ZovExtPackage.msix"})
            ASSERT_TRUE(CopyFileW(BinFile(name).c_str(), (folder_ / name).c_str(), FALSE))
                << "copy " << std::string(name, name + std::wcslen(name));
        // Every test starts this copy, with folder_ as its working folder, rather than the program
        // in the build folder.
        exe_ = folder_ / L"Uninstall.exe";
    }

    // Ends the completion dialog when it shows (OK is its only way out).
    static void CloseCompletionDialog(HWND window) {
        // The setup dialog and any owned window (a note, the items dialog) are left alone; the
        // message is posted so the waiting callback does not block on the child's handler.
        if (!IsSetupDialog(window) && GetWindow(window, GW_OWNER) == nullptr)
            PostMessageW(window, WM_COMMAND, IDOK, 0);
    }

    void ExpectNothingApplied() {
        EXPECT_FALSE(KeyExists(HKCR, L".zov"));
        EXPECT_FALSE(KeyExists(HKCR, L"Tolvik"));
        EXPECT_FALSE(KeyExists(HKLM, Absolute(AppPathsKey)));
        EXPECT_FALSE(KeyExists(HKLM, Absolute(UninstallEntryKey)));
        EXPECT_FALSE(PathExists(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Tolvik.lnk"));
    }

    // Declared before folder_, so it is built before the folder and destroyed after it.
    SetupFootprint footprint_;
    TempFolder folder_{L"Tolvik setup"};
    std::wstring exe_;
};

TEST_F(SetupMode, SilentSetupSavesAndAppliesTheStoredChoicesUnderTheInitFlags) {
    struct Case {
        const wchar_t* arguments;
        std::vector<std::wstring> environment;
        // What the Windows 11 package installer was started with: it runs on Windows 11 only.
        std::vector<std::string> installerLog;
    };
    // Cases carrying these two variables are exactly the ones with a non-empty installerLog, which
    // the checks below use to tell the Windows 11 cases apart.
    const std::wstring windows11[] = {L"TOLVIK_TEST_OS_VERSION=10.0.22631",
                                      L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 11 Pro"};
    const Case cases[] = {
        {L"-setup -s -initA1011D0", {}, {}},
        {L"-setup -initA1011D0", {L"sfxcmd=-s"}, {}},         // -s from the installer
        {L"-setup -initA1011D0 -s", {L"sfxcmd=-extall"}, {}}, // extall is applied, never stored
        {L"-setup -s -initA1011D0", {windows11[0], windows11[1]}, {"-install"}},
        {L"-setup -initA1011D0 -s",
         {L"sfxcmd=-extall", windows11[0], windows11[1]},
         {"-install -extall"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.arguments, c.arguments + std::wcslen(c.arguments)) << " "
                     << c.environment.size() << " variables");
        // Declared in the loop, so one is built and destroyed around each case.
        SetupFootprint footprint;
        // The log file is expected in the installation folder, next to the copied
        // ZovExtInstaller.exe.
        ScratchFile installerLog(folder_ / L"ZovExtInstaller.log");
        // Each preset is the opposite of what an overriding flag gives, so a wrong winner shows:
        // .zov stored 0 must read 1 afterwards, Desktop stored 1 must read 0.
        StoreNumber(GroupKey(L".zov"), L"Set", 0); // the init flags win
        StoreNumber(GroupKey(L".7z"), L"Set", 0);  // not mentioned: stays
        StoreNumber(LinksKey, L"Desktop", 1);      // the init flags win
        StoreNumber(LinksKey, L"StartMenu", 1);    // not mentioned: stays

        ChildProcess setup(exe_, c.arguments, folder_.Path(), c.environment);
        ASSERT_TRUE(setup.Started());
        int windowsSeen = 0;
        // The callback runs for each window the child shows; a silent run must leave the count at
        // 0.
        std::optional<DWORD> exitCode = setup.Wait([&](HWND) { ++windowsSeen; });
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, 0u);
        EXPECT_EQ(windowsSeen, 0) << "silent setup shows no window";

        // Saved: the stored choices, overridden by the init flags.
        const std::pair<const wchar_t*, DWORD> associations[] = {
            {L".zov", 1}, {L".zip", 0}, {L".cab", 1}, {L".arj", 1},
            {L".7z", 0},  {L".tar", 1}, {L".jar", 0}, {L".001", 1}};
        // Eight groups checked by name; .7z keeps its preset 0 and .jar reads 0 as well.
        for (const auto& [extension, set] : associations)
            EXPECT_EQ(StoredNumber(GroupKey(extension), L"Set"), set)
                << std::string(extension, extension + std::wcslen(extension));
        EXPECT_EQ(StoredNumber(LinksKey, L"Desktop"), 0u);
        EXPECT_EQ(StoredNumber(LinksKey, L"StartMenu"), 1u);
        EXPECT_EQ(StoredNumber(LinksKey, L"Programs"), 1u);
        EXPECT_EQ(StoredNumber(SetupKey, L"ShellExt"), 1u);
        // Only the Windows 11 cases expect installer output, so an empty log list means Windows 10
        // here.
        const bool onWindows11 = !c.installerLog.empty();
        EXPECT_EQ(StoredNumber(SetupKey, L"CascadedMenu"), onWindows11 ? 1u : 0u)
            << "cascaded by default on Windows 11 only";
        EXPECT_EQ(StoredNumber(SetupKey, L"MenuIcons"), 1u);
        EXPECT_EQ(StoredNumber(SetupKey, L"LegacyMenu"), 0u);
        // No value name anywhere under Software\Tolvik may contain "ExtAll", even when sfxcmd
        // asked for it.
        for (const std::wstring& name : ValueNames(TakeSnapshot(HKCU, L"Software\\Tolvik", 0)))
            EXPECT_EQ(name.find(L"ExtAll"), std::wstring::npos)
                << "stored: " << std::string(name.begin(), name.end());

        // Applied.
        EXPECT_EQ(StringValue(HKCR, L".zov", L""), L"Tolvik");
        EXPECT_EQ(StringValue(HKCR, L".cab", L""), L"Tolvik");
        // EXPECT_NE on optionals: a missing value also passes, only the archiver's own class
        // fails.
        EXPECT_NE(StringValue(HKCR, L".zip", L""), L"Tolvik.ZIP");
        EXPECT_NE(StringValue(HKCR, L".7z", L""), L"Tolvik");
        // The App Paths entry must exist in both the default and the 32-bit registry view.
        for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
            EXPECT_EQ(StringValue(HKLM, Absolute(AppPathsKey), L"", view), folder_ / L"Tolvik.exe");
        // The uninstall command is the quoted path of the Uninstall.exe that ran, inside folder_.
        EXPECT_EQ(StringValue(HKLM, Absolute(UninstallEntryKey), L"UninstallString"),
                  L"\"" + exe_ + L"\"");
        EXPECT_TRUE(PathExists(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Tolvik.lnk"));
        EXPECT_FALSE(PathExists(ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Tolvik.lnk"));
        EXPECT_FALSE(PathExists(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Tolvik.lnk"));
        // No installer is expected: waiting 500 ms gives a wrongly started one time to write its
        // log before its absence is checked.
        if (c.installerLog.empty()) {
            Sleep(500); // an installer started by mistake has logged by now
            EXPECT_FALSE(PathExists(installerLog.Path())) << "the package installer ran";
        } else {
            // Otherwise the log lines must equal the expected command lines, e.g. "-install
            // -extall" when sfxcmd carried -extall.
            EXPECT_EQ(AwaitFileLines(installerLog.Path()), c.installerLog);
        }
    }
}

TEST_F(SetupMode, MsiSetupAppliesButWritesNoUninstallEntry) {
    // -msi with -s: applied silently like a normal setup, but without an uninstall entry.
    ChildProcess setup(exe_, L"-setup -msi -s", folder_.Path());
    ASSERT_TRUE(setup.Started());
    int windowsSeen = 0;
    std::optional<DWORD> exitCode = setup.Wait([&](HWND) { ++windowsSeen; });
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_EQ(windowsSeen, 0);
    EXPECT_EQ(StringValue(HKCR, L".zov", L""), L"Tolvik");
    // The stored choice is written as well.
    EXPECT_EQ(StoredNumber(GroupKey(L".zov"), L"Set"), 1u);
    EXPECT_FALSE(KeyExists(HKLM, Absolute(UninstallEntryKey)));
}

TEST_F(SetupMode, OkGivesBackTheRetiredAceExtension) {
    // ".ace" opened with the archiver, which took it from another program and remembered that
    // in both copies (the one under HKEY_LOCAL_MACHINE is the one given back).
    ScratchRegKey otherClass(HKCR, L"OtherAce.Archive");
    // The class the extension is to go back to must exist in HKCR.
    ASSERT_EQ(WriteString(HKCR, L"OtherAce.Archive", L"", L"Other archive"), ERROR_SUCCESS);
    ASSERT_EQ(WriteString(HKCR, L".ace", L"", L"Tolvik"), ERROR_SUCCESS);
    const DWORD existed = 1;
    // Both the HKCU and the HKLM copy record that .ace existed and which class owned it.
    for (HKEY root : {HKCU, HKLM}) {
        ASSERT_EQ(
            WriteValue(root, GroupKey(L".ace"), L"Exist", REG_DWORD, &existed, sizeof existed),
            ERROR_SUCCESS);
        ASSERT_EQ(WriteString(root, GroupKey(L".ace"), L"Type", L"OtherAce.Archive"),
                  ERROR_SUCCESS);
    }

    ChildProcess setup(exe_, L"-setup -s", folder_.Path());
    ASSERT_TRUE(setup.Started());
    std::optional<DWORD> exitCode = setup.Wait();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    // After the silent run .ace points at the recorded class again.
    EXPECT_EQ(StringValue(HKCR, L".ace", L""), L"OtherAce.Archive");
}

TEST_F(SetupMode, CancelSavesAndAppliesNothingAndExitsWithOne) {
    struct Case {
        const char* how;
        std::function<void(HWND)> cancel;
    };
    // Three ways to end the dialog; each is posted, so the test never waits on the dialog's
    // handler.
    const Case cases[] = {
        {"Escape key", [](HWND dialog) { PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"close button", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Cancel command", [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        SetupFootprint footprint;
        // Presets that the init flags would change if anything were saved.
        StoreNumber(GroupKey(L".zip"), L"Set", 0);
        StoreNumber(LinksKey, L"Desktop", 1);
        ASSERT_EQ(WriteString(HKCR, L".ace", L"", L"Tolvik"), ERROR_SUCCESS);
        // Compared tree for tree after the run, so any added, changed or removed value fails the
        // check.
        const RegTreeSnapshot before = TakeSnapshot(HKCU, L"Software\\Tolvik", 0);

        ChildProcess setup(exe_, L"-setup -initA11", folder_.Path());
        ASSERT_TRUE(setup.Started());
        HWND dialog = setup.WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        c.cancel(dialog);
        int otherWindows = 0;
        // Only the setup dialog may appear; any other window would be a completion dialog.
        std::optional<DWORD> exitCode = setup.Wait([&](HWND window) {
            if (window != dialog)
                ++otherWindows;
        });
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, 1u);
        EXPECT_EQ(otherWindows, 0) << "no completion dialog";
        EXPECT_TRUE(SameTree(TakeSnapshot(HKCU, L"Software\\Tolvik", 0), before))
            << "the stored choices are untouched";
        ExpectNothingApplied();
        // Cancel leaves .ace as it was, unlike the silent run that gives it back.
        EXPECT_EQ(StringValue(HKCR, L".ace", L""), L"Tolvik");
    }
}

TEST_F(SetupMode, DialogShowsTheStoredChoicesUnderTheInitFlagsAndTheNote) {
    // .cab, .arj and .zst stored 0 stay unchecked; .zip's 0 is overridden.
    StoreNumber(GroupKey(L".zip"), L"Set", 0); // the init flags turn it on again
    StoreNumber(GroupKey(L".cab"), L"Set", 0);
    StoreNumber(GroupKey(L".arj"), L"Set", 0);
    StoreNumber(GroupKey(L".zst"), L"Set", 0);
    StoreNumber(LinksKey, L"Desktop", 1);
    StoreNumber(SetupKey, L"ShellExt", 0);
    StoreNumber(SetupKey, L"LegacyMenu", 1);
    // Another program owns .iso, so its box starts unchecked.
    ASSERT_EQ(WriteString(HKCR, L".iso", L"", L"Other.DiskImage"), ERROR_SUCCESS);

    ChildProcess setup(exe_, L"-setup -initA11P0", folder_.Path());
    ASSERT_TRUE(setup.Started());
    HWND dialog = setup.WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    // Groups in order: .zov .zip .cab .arj .lz .lzh .7z .tar .gz .uue .bz2 .jar .iso .z .xz .zipx
    // .zst .001; .zip on again by the init flags, .jar never, .iso owned by another program.
    EXPECT_EQ(AssociationMarks(dialog), "110011111110011101");
    EXPECT_TRUE(Checked(dialog, IDC_LINKDESKTOP));
    EXPECT_FALSE(Checked(dialog, IDC_LINKSTARTMENU));
    EXPECT_FALSE(Checked(dialog, IDC_LINKPROGRAMS)) << "P0";
    EXPECT_FALSE(Checked(dialog, IDC_SHELLEXT));
    EXPECT_TRUE(Enabled(dialog, IDC_SHELLEXT));
    EXPECT_FALSE(Checked(dialog, IDC_SHELLCASCADED));
    EXPECT_TRUE(Checked(dialog, IDC_SHELLICONS));
    EXPECT_TRUE(Checked(dialog, IDC_SHELLLEGACYMENU));
    // ShellExt stored 0 leaves the box unchecked and its three options disabled while keeping
    // their own marks.
    for (int id : {IDC_SHELLCASCADED, IDC_SHELLICONS, IDC_SHELLLEGACYMENU})
        EXPECT_FALSE(Enabled(dialog, id)) << id;

    // Expected note: three spaces, then each of the five help strings after one space, then a line
    // break, four spaces and the sixth string.
    std::wstring note = L"   ";
    for (int id = IDS_INSTHELP1; id <= IDS_INSTHELP5; ++id)
        note += L" " + ProgramText(id);
    note += L"\r\n    " + ProgramText(IDS_INSTHELP6);
    std::wstring shown = TextOf(GetDlgItem(dialog, IDC_SETUPNOTE));
    // The rich edit control keeps paragraphs with a carriage return alone.
    std::wstring expected = note;
    // When the control hands back no CRLF, only the single break in the expected text becomes a
    // lone CR.
    if (shown.find(L"\r\n") == std::wstring::npos)
        expected.replace(expected.find(L"\r\n"), 2, L"\r");
    EXPECT_EQ(shown, expected);
    // The dialog's caption is the uninstaller's title string.
    EXPECT_EQ(TextOf(dialog), ProgramText(IDS_UNINSTTITLE));

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    std::optional<DWORD> exitCode = setup.Wait();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1u);
    // The dialog showed .zip checked, yet Cancel leaves the stored 0.
    EXPECT_EQ(StoredNumber(GroupKey(L".zip"), L"Set"), 0u) << "shown, not saved";
}

TEST_F(SetupMode, OkAppliesWhatTheUserChose) {
    ChildProcess setup(exe_, L"-setup", folder_.Path());
    ASSERT_TRUE(setup.Started());
    HWND dialog = setup.WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    // Defaults with nothing stored; the legacy menu box is disabled because the run has no Windows
    // 11 variables.
    EXPECT_EQ(AssociationMarks(dialog), "111111111110111111") << "all but .jar";
    EXPECT_TRUE(Checked(dialog, IDC_SHELLEXT));
    EXPECT_TRUE(Checked(dialog, IDC_SHELLICONS));
    EXPECT_FALSE(Enabled(dialog, IDC_SHELLLEGACYMENU)) << "Windows 10";

    // Shell integration off: its options are disabled at once and keep their marks.
    ASSERT_TRUE(Click(dialog, IDC_SHELLEXT));
    EXPECT_FALSE(Checked(dialog, IDC_SHELLEXT));
    for (int id : {IDC_SHELLCASCADED, IDC_SHELLICONS, IDC_SHELLLEGACYMENU})
        EXPECT_FALSE(Enabled(dialog, id)) << id;
    EXPECT_TRUE(Checked(dialog, IDC_SHELLICONS));
    EXPECT_FALSE(Checked(dialog, IDC_SHELLCASCADED));
    // And on again: the legacy menu stays disabled off Windows 11.
    ASSERT_TRUE(Click(dialog, IDC_SHELLEXT));
    EXPECT_TRUE(Enabled(dialog, IDC_SHELLCASCADED));
    EXPECT_TRUE(Enabled(dialog, IDC_SHELLICONS));
    EXPECT_FALSE(Enabled(dialog, IDC_SHELLLEGACYMENU));
    // Third click: shell integration ends off, which is why ShellExt is saved as 0 below while
    // MenuIcons keeps its 1.
    ASSERT_TRUE(Click(dialog, IDC_SHELLEXT));

    // Select all: one was unchecked, so all on; then all off; then all on.
    ASSERT_TRUE(Click(dialog, IDC_ASSOCALL));
    EXPECT_EQ(AssociationMarks(dialog), "111111111111111111");
    ASSERT_TRUE(Click(dialog, IDC_ASSOCALL));
    EXPECT_EQ(AssociationMarks(dialog), "000000000000000000");
    ASSERT_TRUE(Click(dialog, IDC_ASSOCALL));
    EXPECT_EQ(AssociationMarks(dialog), "111111111111111111");

    // Toggling .zip and .7z off turns characters two and seven to 0, giving the string checked
    // next.
    ASSERT_TRUE(Click(dialog, IDC_ASSOCZIP));
    ASSERT_TRUE(Click(dialog, IDC_ASSOC7Z));
    // Toggles the desktop shortcut; it must be saved as 1 and a desktop link must exist
    // afterwards.
    ASSERT_TRUE(Click(dialog, IDC_LINKDESKTOP));
    EXPECT_EQ(AssociationMarks(dialog), "101111011111111111");

    // Posted rather than Click: OK's handler leads to the completion dialog, and a sent click
    // would not return until that closes.
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // The callback closes the completion dialog with OK so the child can exit.
    std::optional<DWORD> exitCode = setup.Wait(CloseCompletionDialog);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);

    EXPECT_EQ(StoredNumber(GroupKey(L".zov"), L"Set"), 1u);
    EXPECT_EQ(StoredNumber(GroupKey(L".zip"), L"Set"), 0u);
    EXPECT_EQ(StoredNumber(GroupKey(L".7z"), L"Set"), 0u);
    EXPECT_EQ(StoredNumber(GroupKey(L".jar"), L"Set"), 1u);
    EXPECT_EQ(StoredNumber(LinksKey, L"Desktop"), 1u);
    EXPECT_EQ(StoredNumber(SetupKey, L"ShellExt"), 0u);
    EXPECT_EQ(StoredNumber(SetupKey, L"MenuIcons"), 1u) << "saved as shown while disabled";
    EXPECT_EQ(StringValue(HKCR, L".zov", L""), L"Tolvik");
    EXPECT_EQ(StringValue(HKCR, L".jar", L""), L"Tolvik");
    EXPECT_NE(StringValue(HKCR, L".zip", L""), L"Tolvik.ZIP");
    EXPECT_NE(StringValue(HKCR, L".7z", L""), L"Tolvik");
    EXPECT_TRUE(KeyExists(HKLM, Absolute(UninstallEntryKey)));
    // Either the user's or the common desktop folder may hold the link.
    EXPECT_TRUE(PathExists(ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Tolvik.lnk") ||
                PathExists(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Tolvik.lnk"));
}

TEST_F(SetupMode, Windows11NoteShowsOnceWhenTheCascadedMenuIsTurnedOff) {
    struct Case {
        bool windows11;
        std::vector<std::wstring> environment;
    };
    const Case cases[] = {
        {true,
         {L"TOLVIK_TEST_OS_VERSION=10.0.22631", L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 11 Pro"}},
        {false,
         {L"TOLVIK_TEST_OS_VERSION=10.0.19045", L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 10 Pro"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows11 ? "Windows 11" : "Windows 10");
        SetupFootprint footprint;
        // The two cases differ only in the variables the child reads for the OS version and name.
        ChildProcess setup(exe_, L"-setup", folder_.Path(), c.environment);
        ASSERT_TRUE(setup.Started());
        HWND dialog = setup.WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Checked(dialog, IDC_SHELLCASCADED), c.windows11) << "cascaded by default";
        EXPECT_EQ(Enabled(dialog, IDC_SHELLLEGACYMENU), c.windows11);

        if (c.windows11) {
            // Off: the note, owned by the dialog.
            PostMessageW(GetDlgItem(dialog, IDC_SHELLCASCADED), BM_CLICK, 0, 0);
            HWND note = WaitForOwnedDialog(setup.Id(), dialog);
            ASSERT_NE(note, nullptr) << "the note shows";
            EXPECT_EQ(TextOf(note), ProgramText(IDS_UNINSTTITLE));
            EXPECT_EQ(TextOf(GetDlgItem(note, 0xFFFF)), ProgramText(IDS_SINGLETOPITEM));
            PostMessageW(note, WM_COMMAND, IDOK, 0);
            // Waits up to 200 rounds of 50 ms for the note to go; the test then goes on whether or
            // not it closed.
            for (int i = 0; i < 200 && IsWindow(note); ++i)
                Sleep(50);
            EXPECT_FALSE(Checked(dialog, IDC_SHELLCASCADED)) << "the mark stays as clicked";
        }
        // On and off again (twice on Windows 10): a click that opens nothing ends at once.
        for (int i = 0; i < 2; ++i) {
            const bool wasChecked = Checked(dialog, IDC_SHELLCASCADED);
            // A longer timeout: Click returns false only if the handler is still busy, i.e. a note
            // opened again.
            EXPECT_TRUE(Click(dialog, IDC_SHELLCASCADED, 10000)) << "no note, click " << i;
            EXPECT_NE(Checked(dialog, IDC_SHELLCASCADED), wasChecked);
        }
        // On Windows 10 the cascaded box is back to its start, so the disabled legacy menu box is
        // checked instead.
        EXPECT_FALSE(Checked(dialog, c.windows11 ? IDC_SHELLCASCADED : IDC_SHELLLEGACYMENU));
        // Any note left open would make this count more than one.
        EXPECT_TRUE(ProcessDialogs(setup.Id()).size() == 1u) << "only the setup dialog";

        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        std::optional<DWORD> exitCode = setup.Wait();
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, 1u);
    }
}

// The setup road as the installer runs it, with a user at the dialog: OK copies the installer's
// settings file (beside the installer named by "sfxname") into the installation folder before
// the completion dialog shows, and -msi skips that dialog; Cancel copies nothing and exits with 1.
TEST_F(SetupMode, TheInstallersSettingsFileIsCopiedBeforeTheCompletionDialog) {
    struct Case {
        const char* label;
        const wchar_t* arguments;
        // Posted to the setup dialog as WM_COMMAND.
        int command; // sent to the setup dialog
        DWORD exitCode;
        bool completionDialog;
        bool copied;
    };
    const Case cases[] = {
        {"OK", L"-setup", IDOK, 0, true, true},
        {"OK with -msi", L"-setup -msi", IDOK, 0, false, true},
        {"Cancel", L"-setup", IDCANCEL, 1, false, false},
    };
    TempFolder installer(L"installer");
    // The copy is compared byte for byte with this text.
    const std::string settings = "; the installer's\r\nGlobal\\Integration=1\r\n";
    ASSERT_TRUE(WriteFileBytes(installer / L"Tolvik.ini", settings));
    const std::wstring copy = folder_ / L"Tolvik.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetupFootprint footprint;
        // Removed before each case so a copy from the previous case cannot pass as this one's.
        DeleteFileW(copy.c_str());
        ChildProcess setup(exe_, c.arguments, folder_.Path(),
                           {L"sfxname=" + (installer / L"Tolvik-setup.exe")});
        ASSERT_TRUE(setup.Started());
        HWND dialog = setup.WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(PathExists(copy)) << "nothing copied before the choice";
        PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(c.command), 0);

        int completionDialogs = 0;
        bool copiedWhenShown = false;
        std::optional<DWORD> exitCode = setup.Wait([&](HWND window) {
            // The setup dialog is skipped; every other window counts as a completion dialog.
            if (window == dialog || IsSetupDialog(window))
                return;
            // Post-increment: only the first completion dialog checks the copy, at the moment it
            // is seen.
            if (completionDialogs++ == 0)
                copiedWhenShown = ReadFileBytes(copy) == settings;
            // Each counted window is closed with OK so the child can exit.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        });
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, c.exitCode);
        EXPECT_EQ(completionDialogs > 0, c.completionDialog);
        if (c.completionDialog) {
            EXPECT_TRUE(copiedWhenShown) << "copied before the completion dialog showed";
        }
        EXPECT_EQ(PathExists(copy), c.copied);
        DeleteFileW(copy.c_str());
    }
}

// On Windows 11 (the test seam) the items dialog gets the setup dialog's cascaded check mark of
// the moment, whatever is stored: unchecked, the top-level items show; checked, they hide.
TEST_F(SetupMode, ItemsDialogFollowsTheCascadedMarkOfTheMoment) {
    // Stored checked, so the unchecked state below comes only from the click.
    StoreNumber(SetupKey, L"CascadedMenu", 1);
    ChildProcess setup(
        exe_, L"-setup", folder_.Path(),
        {L"TOLVIK_TEST_OS_VERSION=10.0.22631", L"TOLVIK_TEST_WMI_NAME=Microsoft Windows 11 Pro"});
    ASSERT_TRUE(setup.Started());
    HWND dialog = setup.WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Checked(dialog, IDC_SHELLCASCADED));

    // Unchecked (the Windows 11 note shows once on the way), then checked again.
    for (const bool cascaded : {false, true}) {
        SCOPED_TRACE(cascaded ? "checked" : "unchecked");
        // Posted; the unchecked case opens the note, which would block a sent click.
        PostMessageW(GetDlgItem(dialog, IDC_SHELLCASCADED), BM_CLICK, 0, 0);
        if (!cascaded) {
            HWND note = WaitForOwnedDialog(setup.Id(), dialog);
            ASSERT_NE(note, nullptr);
            PostMessageW(note, WM_COMMAND, IDOK, 0);
            for (int i = 0; i < 200 && IsWindow(note); ++i)
                Sleep(50);
        } else {
            // The checking click opens no note, so the test polls until the mark changes.
            for (int i = 0; i < 200 && !Checked(dialog, IDC_SHELLCASCADED); ++i)
                Sleep(50);
        }
        // Stops the case when the mark did not reach the wanted state, since the items check
        // depends on it.
        ASSERT_EQ(Checked(dialog, IDC_SHELLCASCADED), cascaded);

        PostMessageW(GetDlgItem(dialog, IDC_SETCONTEXTMENU), BM_CLICK, 0, 0);
        // The items dialog is owned by the setup dialog, which is how it is told apart.
        HWND items = WaitForOwnedDialog(setup.Id(), dialog);
        ASSERT_NE(items, nullptr);
        // Top-level items show only while the cascaded box is unchecked.
        for (const TopContextMenuItem& item : TopContextMenuItems)
            EXPECT_EQ(IsWindowVisible(GetDlgItem(items, item.controlId)) != FALSE, !cascaded)
                << item.controlId;
        // Other items hide only when unchecked and marked hiddenWithTopItems.
        for (const ContextMenuItem& item : ContextMenuItems)
            EXPECT_EQ(IsWindowVisible(GetDlgItem(items, item.controlId)) != FALSE,
                      cascaded || !item.hiddenWithTopItems)
                << item.controlId;
        PostMessageW(items, WM_COMMAND, IDCANCEL, 0);
        for (int i = 0; i < 200 && IsWindow(items); ++i)
            Sleep(50);
        // Closed before the next round, so WaitForOwnedDialog cannot pick up the old one.
        ASSERT_FALSE(IsWindow(items));
    }
    // Unchecking and checking only change the dialog; the stored value stays 1.
    EXPECT_EQ(StoredNumber(SetupKey, L"CascadedMenu"), 1u) << "nothing saved meanwhile";

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    std::optional<DWORD> exitCode = setup.Wait();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1u);
}

TEST_F(SetupMode, ContextMenuItemsButtonOpensTheItemsDialogOwnedBySetup) {
    {
        // Loads the program as resource data only; the braces free the module before the program
        // is started.
        UniqueModule program{
            LoadLibraryExW(exe_.c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
        ASSERT_NE(program.Get(), nullptr);
        // Without the dialog resource the test is skipped rather than failed.
        if (FindResourceW(program.Get(), L"SETUPCONTEXTITEMS", RT_DIALOG) == nullptr)
            GTEST_SKIP() << "this build has no context menu items dialog";
    }
    ChildProcess setup(exe_, L"-setup", folder_.Path());
    ASSERT_TRUE(setup.Started());
    HWND dialog = setup.WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    PostMessageW(GetDlgItem(dialog, IDC_SETCONTEXTMENU), BM_CLICK, 0, 0);
    HWND items = WaitForOwnedDialog(setup.Id(), dialog);
    ASSERT_NE(items, nullptr);
    // The owner is disabled while the items dialog is open.
    EXPECT_FALSE(IsWindowEnabled(dialog)) << "modal to the setup dialog";
    PostMessageW(items, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 200 && IsWindow(items); ++i)
        Sleep(50);
    EXPECT_FALSE(IsWindow(items));
    // After the items dialog closes, the setup dialog is still shown and takes the Cancel below.
    EXPECT_TRUE(IsWindowVisible(dialog));

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    std::optional<DWORD> exitCode = setup.Wait();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1u);
}

} // namespace
