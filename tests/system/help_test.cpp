// The help viewer, with the real HTML Help control of Wine and a compiled help file built from
// tests/common/help. Wine shows the help window (its page pane stays blank); the address each
// request handed to the control is recorded by the test build.
#include "common/start_records.h"
#include "common/dialog_test_support.h"
#include "common/dialog_driver.h"
#include "files/text.h"
#include "localization/strings.h"
#include "program/dialog_common.h"
#include "resources/resource.h"
#include "support/handles.h"
#include "system/com.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::test;

constexpr UINT DisplayTopic = 0; // HH_DISPLAY_TOPIC
constexpr UINT DisplayToc = 1;   // HH_DISPLAY_TOC

bool CopyHelpFileInto(const std::wstring& folder) {
    return CopyFileW(TestHelpFile().c_str(), (L"\\\\?\\" + folder + L"\\Tolvik.chm").c_str(),
                     FALSE) != FALSE;
}

// A folder below base whose path is at least minLength units long, made of numbered segments
// (base is created when missing); created through "\\?\", as it may be longer than MAX_PATH.
std::wstring MakeDeepFolder(const std::wstring& base, std::wstring_view segment,
                            std::size_t minLength) {
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring path = base;
    for (int n = 0; path.size() < minLength; ++n) {
        path += L"\\" + std::wstring(segment) + std::to_wstring(n);
        EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr));
    }
    return path;
}

// Long folder names outside the ANSI code page: their short (8.3) forms are much shorter.
constexpr std::wstring_view LongNonAnsiSegment = L"\x03A9mega folder with a long name \x03C8 ";

bool SurvivesAnsi(const std::wstring& text) {
    std::string ansi;
    std::wstring back;
    WideToAnsiString(text, ansi);
    AnsiToWideString(ansi, back);
    return back == text;
}

struct AddressCase {
    const wchar_t* topic;
    const wchar_t* address;
};

TEST(HelpTopicAddress, NamesAPageInTheHtmlFolder) {
    const AddressCase cases[] = {
        {L"HELPIntegrationSettings", L"C:\\Tolvik\\Tolvik.chm::/html/HELPIntegrationSettings.htm"},
        {L"HELPContextItems#details",
         L"C:\\Tolvik\\Tolvik.chm::/html/HELPContextItems.htm#details"},
        {L"page#one#two", L"C:\\Tolvik\\Tolvik.chm::/html/page#one.htm#two"},
        {L"page#", L"C:\\Tolvik\\Tolvik.chm::/html/page.htm#"},
        {L"#top", L"C:\\Tolvik\\Tolvik.chm::/html/.htm#top"}};
    for (const AddressCase& c : cases)
        EXPECT_EQ(HelpTopicAddress(L"C:\\Tolvik\\Tolvik.chm", c.topic), c.address)
            << Printable(c.topic);
}

class HelpViewer : public testing::Test {
  protected:
    HelpScope help_;
    TempFolder folder_{L"help"};
};

TEST_F(HelpViewer, WithoutAHelpFileNothingOpens) {
    EXPECT_EQ(ShowHelp(HelpTopicIntegrationSettings), nullptr);

    EXPECT_TRUE(HelpWindows().empty());
    EXPECT_EQ(HelpFilePathForTests(), BinFile(HelpFileName)) << "beside the executable";
    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u) << "a path the ANSI code page holds is not retried";
    EXPECT_TRUE(requests[0].handedToControl);
    EXPECT_EQ(requests[0].window, nullptr);
}

struct TopicCase {
    const wchar_t* topic;
    UINT command;
    const wchar_t* page; // appended to the help file path
};

void PrintTo(const TopicCase& c, std::ostream* os) {
    *os << Printable(c.topic);
}

class HelpTopics : public HelpViewer, public testing::WithParamInterface<TopicCase> {};

// No dialog exists: the help opens all the same, from the language folder's help file.
TEST_P(HelpTopics, OpenTheHelpFileOfTheLanguageFolder) {
    ASSERT_TRUE(CopyHelpFileInto(folder_.Path()));
    LanguageFolderScope language(folder_.Path());
    const std::wstring helpFile = folder_ / L"Tolvik.chm";

    HWND window = ShowHelp(GetParam().topic);

    ASSERT_NE(window, nullptr);
    EXPECT_EQ(HelpWindows(), std::vector<HWND>{window});
    EXPECT_EQ(WindowText(window), TestHelpTitle);
    EXPECT_EQ(HelpFilePathForTests(), helpFile);
    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, GetParam().command);
    EXPECT_EQ(requests[0].address, helpFile + GetParam().page);
    EXPECT_TRUE(requests[0].handedToControl);
}

INSTANTIATE_TEST_SUITE_P(Topics, HelpTopics,
                         testing::Values(TopicCase{L"", DisplayToc, L""},
                                         TopicCase{L"HELPIntegrationSettings", DisplayTopic,
                                                   L"::/html/HELPIntegrationSettings.htm"},
                                         TopicCase{L"HELPContextItems#details", DisplayTopic,
                                                   L"::/html/HELPContextItems.htm#details"}));

TEST_F(HelpViewer, PathOutsideTheAnsiCodePageOpensWhenTheControlTakesIt) {
    const std::wstring folder = folder_ / L"\x03A9mega \x03C8";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyHelpFileInto(folder));
    LanguageFolderScope language(folder);
    ASSERT_FALSE(SurvivesAnsi(folder));

    EXPECT_NE(ShowHelp(HelpTopicContextItems), nullptr);

    EXPECT_EQ(HelpRequestsForTests().size(), 1u) << "no retry after a success";
    EXPECT_EQ(HelpFilePathForTests(), folder + L"\\Tolvik.chm");
}

// The control keeps the path in a MAX_PATH buffer: a longer path is refused before the control,
// and for a path outside the ANSI code page the short form is tried, kept and used from then on.
TEST_F(HelpViewer, ShortFormIsTriedOnceAndKept) {
    const std::wstring folder = MakeDeepFolder(folder_.Path(), LongNonAnsiSegment, MAX_PATH + 10);
    ASSERT_TRUE(CopyHelpFileInto(folder));
    LanguageFolderScope language(folder);
    const std::wstring longPath = folder + L"\\Tolvik.chm";

    HWND window = ShowHelp(HelpTopicContextItems);

    EXPECT_NE(window, nullptr);
    const std::wstring shortPath = HelpFilePathForTests();
    EXPECT_NE(shortPath, longPath);
    EXPECT_LT(shortPath.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_NE(GetFileAttributesW(shortPath.c_str()), INVALID_FILE_ATTRIBUTES);
    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].address, longPath + L"::/html/HELPContextItems.htm");
    EXPECT_FALSE(requests[0].handedToControl);
    EXPECT_EQ(requests[1].address, shortPath + L"::/html/HELPContextItems.htm");
    EXPECT_TRUE(requests[1].handedToControl);
    EXPECT_EQ(requests[1].window, window);

    // Later requests go straight to the short form.
    EXPECT_NE(ShowHelp(L""), nullptr);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].address, shortPath);
    EXPECT_EQ(requests[2].command, DisplayToc);
}

TEST_F(HelpViewer, AFailureAfterTheRetryIsNotRetried) {
    const std::wstring first = MakeDeepFolder(folder_ / L"a", LongNonAnsiSegment, MAX_PATH + 10);
    const std::wstring second = MakeDeepFolder(folder_ / L"b", LongNonAnsiSegment, MAX_PATH + 10);
    ASSERT_TRUE(CopyHelpFileInto(first));
    ASSERT_TRUE(CopyHelpFileInto(second));
    LanguageFolderScope language(first);
    ASSERT_NE(ShowHelp(HelpTopicIntegrationSettings), nullptr);
    ASSERT_EQ(HelpRequestsForTests().size(), 2u) << "the one retry";

    // Another path the control cannot take: its short form would open, but is not tried.
    const std::wstring secondPath = second + L"\\Tolvik.chm";
    SetHelpFilePathForTests(secondPath);
    EXPECT_EQ(ShowHelp(HelpTopicIntegrationSettings), nullptr);

    EXPECT_EQ(HelpRequestsForTests().size(), 3u);
    EXPECT_EQ(HelpFilePathForTests(), secondPath);
}

TEST_F(HelpViewer, PathTheAnsiCodePageHoldsIsNotRetried) {
    const std::wstring folder =
        MakeDeepFolder(folder_.Path(), L"plain folder with a long name ", MAX_PATH + 10);
    ASSERT_TRUE(CopyHelpFileInto(folder));
    LanguageFolderScope language(folder);

    EXPECT_EQ(ShowHelp(HelpTopicContextItems), nullptr);

    EXPECT_TRUE(HelpWindows().empty());
    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].handedToControl);
    EXPECT_EQ(HelpFilePathForTests(), folder + L"\\Tolvik.chm");
}

// The visible help windows ("HH Parent") of other processes, with their process.
std::vector<std::pair<HWND, DWORD>> ForeignHelpWindows() {
    std::vector<std::pair<HWND, DWORD>> found = AllHelpWindows();
    std::erase_if(found, [](const auto& entry) { return entry.second == GetCurrentProcessId(); });
    return found;
}

// A process's program name and its parent's, from the process list.
struct ProcessInfo {
    std::wstring name;
    std::wstring parentName;
};

ProcessInfo DescribeProcess(DWORD id) {
    ProcessInfo info;
    const std::vector<PROCESSENTRY32W> all = RunningProcesses();
    for (const PROCESSENTRY32W& process : all) {
        if (process.th32ProcessID != id)
            continue;
        info.name = process.szExeFile;
        for (const PROCESSENTRY32W& parent : all)
            if (parent.th32ProcessID == process.th32ParentProcessID)
                info.parentName = parent.szExeFile;
    }
    return info;
}

// Waits up to about ten seconds for the first help window of another process.
std::optional<std::pair<HWND, DWORD>> AwaitForeignHelpWindow(DWORD timeoutMs = 10000) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        const auto windows = ForeignHelpWindows();
        if (!windows.empty())
            return windows.front();
        Sleep(50);
    }
    return std::nullopt;
}

// Elevated, the help opens outside this process with the desktop user's rights: the desktop's
// shell (Explorer) starts the system's help viewer with the help file at the topic. Wine's viewer
// shows the help window with the file's title (its page pane stays blank, as in-process).
TEST(ElevatedHelp, OpensInTheSystemViewerStartedByTheDesktopShell) {
    HelpScope help(true);
    TempFolder folder(L"help outside");
    ASSERT_TRUE(CopyHelpFileInto(folder.Path()));
    LanguageFolderScope language(folder.Path());
    const std::wstring helpFile = folder / L"Tolvik.chm";
    ComScope com;
    ASSERT_TRUE(com.Initialized());
    const TopicCase cases[] = {
        {L"", DisplayToc, L""},
        {L"HELPContextItems#details", DisplayTopic, L"::/html/HELPContextItems.htm#details"},
    };
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(Printable(c.topic));
        std::wstring unopened = L"stale";
        EXPECT_EQ(ShowHelp(c.topic, &unopened), nullptr) << "no window of this process";
        EXPECT_EQ(unopened, L"") << "the viewer started: nothing to open by hand";

        const auto& requests = HelpRequestsForTests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().command, c.command);
        EXPECT_EQ(requests.back().address, helpFile + c.page);
        EXPECT_FALSE(requests.back().handedToControl);
        EXPECT_TRUE(requests.back().viewerStarted);

        const auto window = AwaitForeignHelpWindow();
        ASSERT_TRUE(window.has_value()) << "the viewer's help window";
        EXPECT_EQ(WindowText(window->first), TestHelpTitle);
        const ProcessInfo viewer = DescribeProcess(window->second);
        EXPECT_EQ(_wcsicmp(viewer.name.c_str(), HelpViewerName), 0)
            << Printable(viewer.name.c_str());
        EXPECT_EQ(_wcsicmp(viewer.parentName.c_str(), L"explorer.exe"), 0)
            << Printable(viewer.parentName.c_str());
        EXPECT_TRUE(HelpWindows().empty()) << "nothing opened in this process";
        PostMessageW(window->first, WM_CLOSE, 0, 0);
        for (int i = 0; i < 200 && IsWindow(window->first); ++i)
            Sleep(50);
    }
}

// Elevated, and the desktop's shell out of reach (asked from a new thread, on which COM is
// refused whatever earlier cases left on this one): nothing opens, neither here nor
// elsewhere.
TEST(ElevatedHelp, WithoutTheDesktopShellNothingOpens) {
    HelpScope help(true);
    TempFolder folder(L"help outside");
    ASSERT_TRUE(CopyHelpFileInto(folder.Path()));
    LanguageFolderScope language(folder.Path());

    HWND shown = reinterpret_cast<HWND>(1);
    std::wstring unopened;
    std::thread([&] {
        RefuseComOnThisThreadForTests();
        shown = ShowHelp(HelpTopicIntegrationSettings, &unopened);
    }).join();
    EXPECT_EQ(shown, nullptr);
    EXPECT_EQ(unopened, folder / L"Tolvik.chm") << "the help file, for the user to open";

    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].viewerStarted);
    EXPECT_FALSE(requests[0].handedToControl);
    EXPECT_FALSE(AwaitForeignHelpWindow(2000).has_value());
    EXPECT_TRUE(HelpWindows().empty());
}

// A dialog's help, elevated, with the desktop's shell out of reach: nothing opens, and a message
// names the help file (not the viewer's address) for the user to open it by hand.
TEST(ElevatedHelp, WithoutTheDesktopShellADialogsHelpNamesTheHelpFile) {
    HelpScope help(true);
    TempFolder folder(L"help outside");
    ASSERT_TRUE(CopyHelpFileInto(folder.Path()));
    LanguageFolderScope language(folder.Path());

    std::atomic<DWORD> threadId{0};
    std::atomic<bool> returned{false};
    std::wstring boxText;
    std::wstring boxCaption;
    std::thread watcher([&] {
        for (int i = 0; i < 500 && !returned; ++i) {
            HWND box = threadId != 0 ? FindVisibleDialog(threadId) : nullptr;
            if (box != nullptr) {
                boxText = WindowText(GetDlgItem(box, 0xFFFF));
                boxCaption = WindowText(box);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
    });
    std::thread([&] {
        RefuseComOnThisThreadForTests();
        threadId = GetCurrentThreadId();
        ShowDialogHelp(nullptr, HelpTopicContextItems);
        returned = true;
    }).join();
    watcher.join();

    const auto& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].viewerStarted);
    EXPECT_EQ(boxCaption, LookupString(IDS_UNINSTTITLE));
    EXPECT_NE(boxText.find(folder / L"Tolvik.chm"), std::wstring::npos)
        << "the message names the help file: " << Printable(boxText.c_str());
    EXPECT_EQ(boxText.find(L"::/"), std::wstring::npos) << "a file, not the viewer's address";
    EXPECT_FALSE(AwaitForeignHelpWindow(1000).has_value());
}

TEST_F(HelpViewer, PathIsWorkedOutOnceAndFailuresAreNotCached) {
    // The first request finds no help file: the path beside the executable stays in use, and the
    // next request tries again (and fails again) without reading the language folder anew.
    EXPECT_EQ(ShowHelp(L""), nullptr);
    ASSERT_TRUE(CopyHelpFileInto(folder_.Path()));
    LanguageFolderScope language(folder_.Path());
    EXPECT_EQ(ShowHelp(L""), nullptr);
    EXPECT_EQ(HelpRequestsForTests().size(), 2u);
    EXPECT_EQ(HelpFilePathForTests(), BinFile(HelpFileName));
}

} // namespace
