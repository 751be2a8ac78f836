#include "system/help.h"

#include "files/paths.h"
#include "files/text.h"
#include "localization/strings.h"
#include "support/system_library.h"
#include "support/elevation.h"
#include "system/com.h"
#include "system/desktop_shell.h"

#include <utility>

namespace tolvik {

namespace {

// HtmlHelpW commands.
constexpr UINT HelpDisplayTopic = 0x0000; // HH_DISPLAY_TOPIC
constexpr UINT HelpDisplayToc = 0x0001;   // HH_DISPLAY_TOC

using HtmlHelpFunction = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);

// The help control keeps the help file's path in a buffer of MAX_PATH units: a longer path makes
// it fail or even overrun that buffer, so such a path is never handed to it.
constexpr std::size_t MaxHelpFilePathLength = MAX_PATH - 1;

struct HelpState {
    // The help control, once loaded, stays loaded for the whole process: help windows it created
    // may still be open.
    HMODULE module = nullptr;
    HtmlHelpFunction htmlHelp = nullptr;
    std::wstring folder; // the installation folder, where the help file lies
    std::wstring helpFilePath;
    bool shortPathTried = false;
#ifdef TOLVIK_TEST_SEAMS
    std::vector<HelpRequestForTests> requests;
#endif
};

HelpState& State() {
    static HelpState state;
    return state;
}

// True when the path comes back unchanged from the ANSI code page.
bool SurvivesAnsi(const std::wstring& path) {
    std::string ansi;
    std::wstring back;
    WideToAnsiString(path, ansi);
    AnsiToWideString(ansi, back);
    return back == path;
}

// The short (8.3) form of an existing path; empty when Windows cannot give one.
std::wstring ShortPath(const std::wstring& path) {
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed)
        return {};
    buffer.resize(length);
    return buffer;
}

// The help file at a topic, for the desktop user's own help viewer: the system's "hh.exe" in the
// Windows folder, started by the desktop's shell with "<help file>::/html/<page>.htm" (the help
// file alone for its contents). The viewer reads its command line in the ANSI code page, so a
// path that does not survive it is given in its short form. Nothing runs in this process, and
// where the desktop's shell cannot start the viewer nothing is started at all.
// Returns false when the viewer was not started; unopened then names the help file as the user
// knows it (the long form).
bool OpenHelpForDesktopUser(HelpState& s, std::wstring_view topic, std::wstring& unopened) {
    std::wstring helpFile = MakePath(s.folder, HelpFileName);
    RedirectToLanguageFolder(helpFile, helpFile);
    unopened = helpFile;
    if (!SurvivesAnsi(helpFile)) {
        std::wstring shortPath = ShortPath(helpFile);
        if (!shortPath.empty())
            helpFile = std::move(shortPath);
    }
    const UINT command = topic.empty() ? HelpDisplayToc : HelpDisplayTopic;
    const std::wstring address = topic.empty() ? helpFile : HelpTopicAddress(helpFile, topic);
    const std::wstring windows = GetWindowsFolder();
    bool started = false;
    // A double quote cannot be part of a path; one in the topic would end the argument early.
    if (!windows.empty() && address.find(L'"') == std::wstring::npos)
        started = OpenForDesktopUser(MakePath(windows, HelpViewerName), L"\"" + address + L"\"",
                                     s.folder);
#ifdef TOLVIK_TEST_SEAMS
    s.requests.push_back({command, address, false, nullptr, started});
#else
    (void)s;
    (void)command;
#endif
    if (started)
        unopened.clear();
    return started;
}

HWND OpenHelp(HelpState& s, std::wstring_view topic) {
    const UINT command = topic.empty() ? HelpDisplayToc : HelpDisplayTopic;
    const std::wstring address =
        topic.empty() ? s.helpFilePath : HelpTopicAddress(s.helpFilePath, topic);
    const bool fits = s.helpFilePath.size() <= MaxHelpFilePathLength;
    HWND window = fits ? s.htmlHelp(GetDesktopWindow(), address.c_str(), command, 0) : nullptr;
#ifdef TOLVIK_TEST_SEAMS
    s.requests.push_back({command, address, fits, window, false});
#endif
    return window;
}

} // namespace

std::wstring HelpTopicAddress(std::wstring_view helpFile, std::wstring_view topic) {
    const std::size_t anchor = topic.rfind(L'#');
    std::wstring address(helpFile);
    address += L"::/html/";
    address += topic.substr(0, anchor);
    address += L".htm";
    if (anchor != std::wstring_view::npos)
        address += topic.substr(anchor);
    return address;
}

void SetHelpFolder(const std::wstring& folder) {
    State().folder = folder;
}

HWND ShowHelp(std::wstring_view topic, std::wstring* unopened) noexcept {
    try {
        if (unopened != nullptr)
            unopened->clear();
        HelpState& s = State();
        // An elevated process keeps the help out of itself: the help window's own menus and
        // links would open further programs with its rights.
        if (IsProcessElevated()) {
            std::wstring helpFile;
            if (!OpenHelpForDesktopUser(s, topic, helpFile) && unopened != nullptr)
                *unopened = std::move(helpFile);
            return nullptr;
        }
        if (s.module == nullptr && UseCom())
            s.module = LoadSystemLibrary(L"hhctrl.ocx");
        if (s.htmlHelp == nullptr) {
            if (s.module == nullptr)
                return nullptr;
            // GetProcAddress gives a generic function pointer; the cast through void* reaches
            // the real signature.
            s.htmlHelp = reinterpret_cast<HtmlHelpFunction>(
                reinterpret_cast<void*>(GetProcAddress(s.module, "HtmlHelpW")));
            s.helpFilePath = MakePath(s.folder, HelpFileName);
            RedirectToLanguageFolder(s.helpFilePath, s.helpFilePath);
            if (s.htmlHelp == nullptr)
                return nullptr;
        }

        if (HWND window = OpenHelp(s, topic))
            return window;

        // The control may fail on a path that does not survive the ANSI code page: try its short
        // form, once per process.
        if (s.shortPathTried)
            return nullptr;
        s.shortPathTried = true;
        if (SurvivesAnsi(s.helpFilePath))
            return nullptr;
        std::wstring shortPath = ShortPath(s.helpFilePath);
        if (shortPath.empty() || shortPath == s.helpFilePath)
            return nullptr;
        s.helpFilePath = std::move(shortPath);
        return OpenHelp(s, topic);
    } catch (...) {
        // Out of memory for a path: no help, and nothing to report.
        return nullptr;
    }
}

#ifdef TOLVIK_TEST_SEAMS
std::wstring HelpFilePathForTests() {
    return State().helpFilePath;
}

const std::vector<HelpRequestForTests>& HelpRequestsForTests() {
    return State().requests;
}

void SetHelpFilePathForTests(std::wstring path) {
    State().helpFilePath = std::move(path);
}

void ResetHelpForTests() {
    HelpState& s = State();
    s.htmlHelp = nullptr;
    s.helpFilePath.clear();
    s.shortPathTried = false;
    s.requests.clear();
}
#endif

} // namespace tolvik
