// The help viewer: opens the compiled HTML help file "Tolvik.chm" at its contents or at a topic,
// through the HTML Help control of Windows ("hhctrl.ocx").
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

inline constexpr wchar_t HelpFileName[] = L"Tolvik.chm";
// The system's help viewer, in the Windows folder.
inline constexpr wchar_t HelpViewerName[] = L"hh.exe";

// The topics of the dialogs: pages in the help file's "html" folder.
inline constexpr wchar_t HelpTopicIntegrationSettings[] = L"HELPIntegrationSettings";
inline constexpr wchar_t HelpTopicContextItems[] = L"HELPContextItems";

// The help file address of a topic: path + "::/html/" + page + ".htm", the page being the topic up
// to its last '#', and that '#' and the anchor after it appended.
std::wstring HelpTopicAddress(std::wstring_view helpFile, std::wstring_view topic);

// Opens the help file beside the executable (or in the language folder) at a topic ("page" or
// "page#anchor"), or at its contents when the topic is empty. An elevated process opens it
// outside itself, with the desktop user's rights: the desktop's shell starts the system's help
// viewer (HelpViewerName in the Windows folder) with the topic's address (HelpTopicAddress) in
// double quotes, the path in its short form when the ANSI code page cannot hold it; where that
// shell cannot be reached nothing opens, null is returned, and unopened (when given) receives the
// help file's path, for the user to open it by hand. Otherwise the help opens in this
// process, as follows. The help window is owned by the desktop and outlives the caller's windows.
// Returns the help window, or null when none opened; nothing is reported to the user. The help
// control is loaded on first use and kept. A help file path of MAX_PATH units or more is never
// handed to the control (it keeps the path in a MAX_PATH buffer) and counts as a failure of the
// control. When the control fails on a path that the ANSI code page cannot hold, the short form of
// the path is tried, once per process, and kept for later calls.
HWND ShowHelp(std::wstring_view topic, std::wstring* unopened = nullptr) noexcept;

// The folder the help file lies in: the installation folder, told once at start-up. Until then
// no help file is found.
void SetHelpFolder(const std::wstring& folder);

#ifdef TOLVIK_TEST_SEAMS
// Test builds only. One request to open the help: the HtmlHelpW command (HH_DISPLAY_TOPIC 0,
// HH_DISPLAY_TOC 1), the address, whether it was handed to the control (false: the path was too
// long for it, or the help was opened outside this process), the window that came back, and
// whether the desktop's shell took the help viewer's start (elevated only).
struct HelpRequestForTests {
    UINT command;
    std::wstring address;
    bool handedToControl;
    HWND window;
    bool viewerStarted;
};
// The help file path in use (empty until the first help request found the control).
std::wstring HelpFilePathForTests();
// The requests since the process started or the last reset, in order.
const std::vector<HelpRequestForTests>& HelpRequestsForTests();
// Replaces the help file path in use (after a first request found the control), keeping the
// retry already made, if any.
void SetHelpFilePathForTests(std::wstring path);
// Forgets the path, the retry and the requests, as at process start; the control stays loaded.
void ResetHelpForTests();
#endif

} // namespace tolvik
