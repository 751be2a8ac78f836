// The completion dialog, run for real (its text, heading, silent mode, F1 and the help button),
// and the checks that keep its buttons from opening anything but a document beside the program
// or a web page.
#include "common/dialog_driver.h"

#include "common/fixtures.h"
#include "common/start_records.h"
#include "files/paths.h"
#include "program/options.h"
#include "program/startup.h"
#include "resources/dialog_ids.h"
#include "resources/resource.h"
#include "setup/dialogs.h"
#include "setup/done_dialog.h"
#include "support/handles.h"
#include "system/help.h"
#include "system/com.h"
#include "system/desktop_shell.h"
#include "system/launch.h"
#include "system/windows_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::test;

// Silent level, heading font and program icon as a test sets them; restored afterwards.
class DoneDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        UseProgramResources();
        ResetVersionCachesForTests();
        ResetHelpForTests();
        savedSilent_ = Options().SilentLevel;
        savedState_ = Program();
        Program().HeadingFont = font_;
        Program().ProgramIcon = LoadIconW(nullptr, IDI_APPLICATION);
    }
    void TearDown() override {
        Options().SilentLevel = savedSilent_;
        Program() = savedState_;
        ResetVersionCachesForTests();
        ResetHelpForTests();
        DeleteObject(font_);
    }

    int savedSilent_ = 0;
    ProgramState savedState_;
    HFONT font_ = CreateFontW(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                              0, L"MS Shell Dlg");
};

// What the dialog showed.
struct DoneShown {
    std::wstring text;
    HFONT headingFont = nullptr;
    HICON icon = nullptr;
    bool okHasFocus = false;
};

ModalRun RunDoneDialog(DoneShown& shown) {
    return RunModal(
        [] {
            ShowDoneDialog(test::TestInstallation());
            return INT_PTR{1};
        },
        [&shown](HWND dialog) {
            shown.text = ItemText(dialog, IDC_INSTINFO);
            shown.headingFont =
                reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_THANKS, WM_GETFONT, 0, 0));
            shown.icon = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info))
                shown.okHasFocus = info.hwndFocus == GetDlgItem(dialog, IDOK);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
}

// The paragraphs of the information text: the folder line from the current directory (not the
// program's folder), on Windows 11 the note about associations, then the note about settings.
// The folder named is the installation's, whatever folder the caller made current.
TEST_F(DoneDialogTest, InformationTextNamesTheInstallationFolder) {
    struct Case {
        const char* label;
        bool windows11;
    };
    for (const Case& c : {Case{"Windows 10", false}, Case{"Windows 11", true}}) {
        SCOPED_TRACE(c.label);
        ResetVersionCachesForTests();
        if (c.windows11)
            SetVersionOverrideForTests({10, 0, 22631, L"Microsoft Windows 11 Pro"});
        TempFolder elsewhere(L"current");
        CurrentDirScope currentDir(elsewhere.Path());
        const std::wstring folder = test::TestInstallation().folder;
        ASSERT_FALSE(folder.empty());

        DoneShown shown;
        const ModalRun run = RunDoneDialog(shown);

        ASSERT_TRUE(run.driven);
        EXPECT_FALSE(run.leftOpen);
        std::wstring expected = ProgramString(IDS_INSTINFOFOLDER) + L":\r\n" + folder + L"\r\n\r\n";
        if (c.windows11)
            expected += ProgramString(IDS_INSTINFOASSOCIATE) + L"\r\n\r\n";
        expected += ProgramString(IDS_INSTINFOSETTINGS) + L"\r\n\r\n";
        EXPECT_EQ(shown.text, expected);
        EXPECT_EQ(DoneInformationText(folder, c.windows11), expected);
        EXPECT_EQ(shown.headingFont, font_);
        EXPECT_EQ(shown.icon, Program().ProgramIcon);
        EXPECT_TRUE(shown.okHasFocus) << "Enter closes the dialog";
    }
}

// Silent level 1 closes the dialog before it is ever shown; level 2 waits for the user.
TEST_F(DoneDialogTest, SilentModeClosesAtOnce) {
    struct Case {
        int silentLevel;
        bool shown;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{0, true}}) {
        SCOPED_TRACE(c.silentLevel);
        Options().SilentLevel = c.silentLevel;
        // Counts the dialog windows of this thread that are asked to show themselves.
        static int showRequests = 0;
        showRequests = 0;
        const HHOOK hook = SetWindowsHookExW(
            WH_CALLWNDPROC,
            [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
                const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
                if (code == HC_ACTION && message->message == WM_SHOWWINDOW &&
                    message->wParam != FALSE) {
                    wchar_t className[16] = L"";
                    GetClassNameW(message->hwnd, className, 16);
                    if (std::wstring_view(className) == L"#32770")
                        ++showRequests;
                }
                return CallNextHookEx(nullptr, code, wParam, lParam);
            },
            nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);

        DoneShown shown;
        const ModalRun run = RunDoneDialog(shown);
        UnhookWindowsHookEx(hook);

        EXPECT_EQ(run.driven, c.shown);
        EXPECT_EQ(showRequests > 0, c.shown);
        EXPECT_FALSE(run.leftOpen);
    }
}

// F1 opens nothing in this dialog; its help button opens the help file at its contents.
TEST_F(DoneDialogTest, HelpButtonOpensTheContentsAndF1Nothing) {
    std::size_t afterF1 = 99;
    const ModalRun run = RunModal(
        [] {
            ShowDoneDialog(test::TestInstallation());
            return INT_PTR{1};
        },
        [&afterF1](HWND dialog) {
            HELPINFO info{};
            info.cbSize = sizeof info;
            info.iContextType = HELPINFO_WINDOW;
            info.hItemHandle = GetDlgItem(dialog, IDOK);
            SendMessageW(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            afterF1 = HelpRequestsForTests().size();
            Click(dialog, IDC_VIEWHELP);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
    ASSERT_TRUE(run.driven);
    EXPECT_EQ(afterF1, 0u);
    const std::vector<HelpRequestForTests>& requests = HelpRequestsForTests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 1u) << "HH_DISPLAY_TOC";
    EXPECT_EQ(requests[0].address, test::BinFile(HelpFileName));
    if (requests[0].window != nullptr)
        SendMessageW(requests[0].window, WM_CLOSE, 0, 0);
}

// ASCII as it is, other units as \x escapes, for trace messages.
std::string Printable(std::wstring_view text) {
    std::string out;
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

struct NameCase {
    const wchar_t* name;
    bool plain; // IsPlainName
    bool news;  // IsPlainDocumentName
};

// A translation names the news file; only a document beside the program may come of it.
TEST(OpenProgramFileChecks, OnlyPlainFileNamesBesideTheProgram) {
    const NameCase cases[] = {
        {L"WhatsNew.txt", true, true},
        {L"WhatsNew_de.TXT", true, true},
        {L"Neuigkeiten.html", true, true},
        {L"News.htm", true, true},
        {L"News.rtf", true, true},
        {L"News.pdf", true, true},
        {L"What's new (Deutsch).txt", true, true},
        {L"\u65b0\u529f\u80fd.txt", true, true},
        {L"License.txt", true, true},
        {L"Tolvik.exe", true, false},
        {L"Uninstall.exe", true, false},
        {L"News.txt.exe", true, false},
        {L"News.bat", true, false},
        {L"News.lnk", true, false},
        {L"News", true, false},
        {L".txt", true, false},
        {L"", false, false},
        {L"..\\News.txt", false, false},
        {L"..", false, false},
        {L"News..txt", false, false},
        {L"docs\\News.txt", false, false},
        {L"docs/News.txt", false, false},
        {L"\\News.txt", false, false},
        {L"C:\\Windows\\notepad.exe", false, false},
        {L"C:News.txt", false, false},
        {L"News.txt:stream", false, false},
        {L"\\\\server\\share\\News.txt", false, false},
        {L"\\\\?\\C:\\News.txt", false, false},
        {L"*.txt", false, false},
        {L"News?.txt", false, false},
        {L"News.txt.", false, false},
        {L"News.txt ", false, false},
        {L"News\".txt", false, false},
        {L"News<1>.txt", false, false},
        {L"News|more.txt", false, false},
        {L"News\t.txt", false, false},
        {L"News\r\n.txt", false, false},
    };
    for (const NameCase& c : cases) {
        const std::wstring name = c.name;
        SCOPED_TRACE(Printable(name));
        EXPECT_EQ(IsPlainName(name), c.plain);
        EXPECT_EQ(IsPlainDocumentName(name), c.news);
    }
    // A null inside the name does not hide what follows it.
    EXPECT_FALSE(IsPlainName(std::wstring_view(L"a\0\\b.txt", 8)));
}

struct AddressCase {
    const wchar_t* address;
    bool web;
};

TEST(OpenProgramFileChecks, OnlyHttpAndHttpsAddresses) {
    const AddressCase cases[] = {
        {L"https://www.tolvik.example/", true},
        {L"http://www.tolvik.example/", true},
        {L"HTTPS://WWW.TOLVIK.EXAMPLE/de/", true},
        {L"HtTp://tolvik.example/news?lang=de&x=1#top", true},
        {L"https://tolvik.example:8443/", true},
        {L"https://", false},
        {L"https:///path", false},
        {L"http:/tolvik.example/", false},
        {L"https:tolvik.example", false},
        {L"ftp://tolvik.example/", false},
        {L"file:///C:/Windows/System32/calc.exe", false},
        {L"file://server/share/setup.exe", false},
        {L"C:\\Windows\\System32\\calc.exe", false},
        {L"calc.exe", false},
        {L"\\\\server\\share\\x.exe", false},
        {L"javascript:alert(1)", false},
        {L"mailto:info@tolvik.example", false},
        {L"ms-settings:defaultapps", false},
        {L"shell:startup", false},
        {L" https://tolvik.example/", false},
        {L"https://tolvik.example/ x.exe", false},
        {L"https://tolvik.example/\"x", false},
        {L"https://tolvik.example/\r\nx", false},
        {L"httpsx://tolvik.example/", false},
        {L"", false},
    };
    for (const AddressCase& c : cases) {
        const std::wstring address = c.address;
        SCOPED_TRACE(Printable(address));
        EXPECT_EQ(IsWebAddress(address), c.web);
    }
}

// Refused names and addresses are never handed to Windows, nor is a plain name of a missing file.
// Nothing here opens a window.
TEST(OpenProgramFileChecks, RefusedOrMissingFilesReportFailure) {
    UseProgramResources();
    for (const wchar_t* name :
         {L"..\\License.txt", L"C:\\Windows\\notepad.exe", L"*.exe", L"", L"NoSuchFile.txt"}) {
        SCOPED_TRACE(Printable(name));
        for (const bool redirect : {false, true}) {
            std::wstring target = L"left over";
            EXPECT_EQ(OpenProgramFile(test::TestInstallation(), name, redirect, target),
                      OpenResult::Refused);
            EXPECT_TRUE(target.empty());
        }
    }
    for (const wchar_t* address :
         {L"file:///C:/Windows/notepad.exe", L"C:\\Windows\\notepad.exe"}) {
        std::wstring target = L"left over";
        EXPECT_EQ(OpenWebAddress(test::TestInstallation(), address, target), OpenResult::Refused);
        EXPECT_TRUE(target.empty());
    }
}

} // namespace

namespace {

TEST(DoneInformation, FolderReadsLeftToRightInARightToLeftLanguage) {
    const std::wstring folder = L"C:\\Program Files\\Tolvik";
    tolvik::SetRightToLeft(true);
    std::wstring rtl = tolvik::DoneInformationText(folder, false);
    tolvik::SetRightToLeft(false);
    std::wstring ltr = tolvik::DoneInformationText(folder, false);
    EXPECT_NE(rtl.find(L"\x202A" + folder + L"\x202C"), std::wstring::npos);
    EXPECT_NE(ltr.find(L":\r\n" + folder + L"\r\n"), std::wstring::npos) << "unchanged otherwise";
}

} // namespace

namespace {

using namespace tolvik;
using namespace tolvik::test;

// The text documents and the web addresses of this prefix opened by a recording program:
// HKEY_CLASSES_ROOT is put back as it was afterwards.
class RecordingOpener {
  public:
    RecordingOpener() {
        const std::wstring command = L"\"" + opener_.program + L"\" \"%1\"";
        EXPECT_EQ(WriteString(HKEY_LOCAL_MACHINE, ClassesKey + L".txt", L"", ProgId),
                  ERROR_SUCCESS);
        EXPECT_EQ(WriteString(HKEY_LOCAL_MACHINE, ClassesKey + ProgId + L"\\shell\\open\\command",
                              L"", command),
                  ERROR_SUCCESS);
        for (const std::wstring& scheme : {std::wstring(L"http"), std::wstring(L"https")}) {
            const std::wstring key = ClassesKey + scheme;
            EXPECT_EQ(WriteString(HKEY_LOCAL_MACHINE, key, L"URL Protocol", L""), ERROR_SUCCESS);
            EXPECT_EQ(
                WriteString(HKEY_LOCAL_MACHINE, key + L"\\shell\\open\\command", L"", command),
                ERROR_SUCCESS);
        }
    }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    const RecordingProgram& Opener() const { return opener_; }
    bool Ready() const { return opener_.copied && opener_.recording; }

  private:
    static inline const std::wstring ClassesKey = L"Software\\Classes\\";
    static inline const std::wstring ProgId = L"TolvikTest.Opener";
    RestoredRegKey txt_{HKEY_LOCAL_MACHINE, ClassesKey + L".txt"};
    RestoredRegKey http_{HKEY_LOCAL_MACHINE, ClassesKey + L"http"};
    RestoredRegKey https_{HKEY_LOCAL_MACHINE, ClassesKey + L"https"};
    ScratchRegKey progId_{HKEY_LOCAL_MACHINE, ClassesKey + ProgId};
    TempFolder folder_{L"opener"};
    RecordingProgram opener_{folder_ / L"Opener.exe"};
};

// The program's folder with the licence and the news text, and the language folder (switch on)
// with a recording copy of the archiver, for the length of a test.
class InstalledDocuments {
  public:
    InstalledDocuments() {
        SetLngFolderSwitchForTests(true);
        EXPECT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Tolvik\\General", L"LanguageFolder",
                              language_.Path()),
                  ERROR_SUCCESS);
        EXPECT_TRUE(WriteFileBytes(license_.Path(), "licence"));
        EXPECT_TRUE(WriteFileBytes(news_.Path(), "news"));
    }
    InstalledDocuments(const InstalledDocuments&) = delete;
    InstalledDocuments& operator=(const InstalledDocuments&) = delete;
    ~InstalledDocuments() { SetLngFolderSwitchForTests(false); }

    // Translated copies of the licence and the news text in the language folder.
    void TranslateAll() const {
        EXPECT_TRUE(WriteFileBytes(language_ / L"License.txt", "Lizenz"));
        EXPECT_TRUE(WriteFileBytes(language_ / ProgramString(IDS_WHATSNEWNAME), "Neues"));
    }
    const std::wstring& LanguageFolder() const { return language_.Path(); }
    const RecordingProgram& Archiver() const { return archiver_; }
    const RecordingProgram& TranslatedArchiver() const { return translatedArchiver_; }
    bool Ready() const { return archiver_.recording && translatedArchiver_.copied; }

  private:
    ScratchRegKey productKey_{HKEY_CURRENT_USER, L"Software\\Tolvik"};
    TempFolder language_{L"language"};
    ScratchFile license_{test::BinFile(L"License.txt")};
    ScratchFile news_{test::BinFile(ProgramString(IDS_WHATSNEWNAME))};
    ScratchFile archiverRecord_{test::BinFile(L"Tolvik.start")};
    ScratchFile archiverFolders_{test::BinFile(L"Tolvik.folder")};
    RecordingProgram archiver_{test::BinFile(L"Tolvik.exe")};
    RecordingProgram translatedArchiver_{language_ / L"Tolvik.exe"};
};

enum class Target { ProgramFolder, LanguageFolder, HomePage, Archiver };

struct ButtonCase {
    int button;
    const wchar_t* file; // the document's name, for the two folders
    bool translated;     // the language folder holds its own copies
    Target target;
};

// What a button or a call should have started: the stand-in that records it, and its whole
// command line.
struct ExpectedStart {
    std::wstring record;
    std::wstring commandLine;
};

ExpectedStart Expected(Target target, const wchar_t* file, const RecordingOpener& opener,
                       const InstalledDocuments& documents) {
    const std::wstring quotedOpener = L"\"" + opener.Opener().program + L"\" \"";
    switch (target) {
    case Target::Archiver:
        return {documents.Archiver().record, L"\"" + documents.Archiver().program + L"\""};
    case Target::HomePage:
        return {opener.Opener().record, quotedOpener + ProgramString(IDS_HOMEURL) + L"\""};
    case Target::LanguageFolder:
        return {opener.Opener().record,
                quotedOpener + MakePath(documents.LanguageFolder(), file) + L"\""};
    case Target::ProgramFolder:
        break;
    }
    return {opener.Opener().record, quotedOpener + test::BinFile(file) + L"\""};
}

// Every stand-in that could have been started, with the number of starts it recorded.
std::vector<std::pair<std::wstring, std::size_t>> StartCounts(const RecordingOpener& opener,
                                                              const InstalledDocuments& documents) {
    std::vector<std::pair<std::wstring, std::size_t>> counts;
    for (const RecordingProgram* program :
         {&opener.Opener(), &documents.Archiver(), &documents.TranslatedArchiver()})
        counts.emplace_back(program->record, program->Starts().size());
    return counts;
}

// Checks that exactly the expected stand-in was started, once, with the expected command line,
// and returns its record.
StartRecord CheckStartedOnce(const ExpectedStart& expected, const RecordingOpener& opener,
                             const InstalledDocuments& documents) {
    const std::vector<StartRecord> starts = AwaitStartRecords(expected.record);
    EXPECT_EQ(starts.size(), 1u) << Printable(expected.record);
    if (starts.empty())
        return {};
    EXPECT_TRUE(SameText(starts[0].commandLine, expected.commandLine))
        << Printable(starts[0].commandLine) << "\nexpected " << Printable(expected.commandLine);
    for (const auto& [record, count] : StartCounts(opener, documents))
        EXPECT_EQ(count, SameText(record, expected.record) ? 1u : 0u) << Printable(record);
    return starts[0];
}

// The folder a stand-in recorded for its one start.
std::wstring StartFolder(const ExpectedStart& expected, const RecordingOpener& opener,
                         const InstalledDocuments& documents) {
    for (const RecordingProgram* program :
         {&opener.Opener(), &documents.Archiver(), &documents.TranslatedArchiver()}) {
        if (SameText(program->record, expected.record)) {
            const std::vector<std::wstring> folders = program->StartFolders();
            return folders.size() == 1 ? folders[0] : L"<" + std::to_wstring(folders.size()) + L">";
        }
    }
    return L"<no such stand-in>";
}

// Each button opens its own target: the news text and the licence from the language folder when
// it has them, the archiver always from the program's folder, the home page from the string
// table. The documents and the page go to their registered opener; the archiver is started
// itself. All of them are started by the desktop's shell (Explorer), not by this process, so
// that they run with the rights of the desktop's user, and all of them start in the installation
// folder, whatever this process's current folder is.
TEST_F(DoneDialogTest, ButtonsOpenTheirTargetsThroughTheDesktopShell) {
    const std::wstring news = ProgramString(IDS_WHATSNEWNAME);
    const ButtonCase cases[] = {
        {IDC_WHATSNEW, news.c_str(), false, Target::ProgramFolder},
        {IDC_WHATSNEW, news.c_str(), true, Target::LanguageFolder},
        {IDC_VIEWLICENSE, L"License.txt", false, Target::ProgramFolder},
        {IDC_VIEWLICENSE, L"License.txt", true, Target::LanguageFolder},
        {IDC_RUNTOLVIK, nullptr, true, Target::Archiver},
        {IDC_HOMEPAGE, nullptr, false, Target::HomePage},
    };
    ComScope com;
    ASSERT_TRUE(com.Initialized());
    TempFolder elsewhere(L"current folder");
    CurrentDirScope currentDir(elsewhere.Path());
    ASSERT_TRUE(currentDir.Changed());
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " translated " << c.translated);
        RecordingOpener opener;
        InstalledDocuments documents;
        ASSERT_TRUE(opener.Ready() && documents.Ready());
        if (c.translated)
            documents.TranslateAll();

        const ModalRun run = RunModal(
            [] {
                ShowDoneDialog(test::TestInstallation());
                return INT_PTR{1};
            },
            [&c](HWND dialog) {
                Click(dialog, c.button);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
        ASSERT_TRUE(run.driven);

        const ExpectedStart expected = Expected(c.target, c.file, opener, documents);
        const StartRecord start = CheckStartedOnce(expected, opener, documents);
        EXPECT_NE(start.parent, GetCurrentProcessId());
        EXPECT_TRUE(SameText(ProcessName(start.parent), L"explorer.exe"))
            << Printable(ProcessName(start.parent));
        const std::wstring folder = StartFolder(expected, opener, documents);
        EXPECT_TRUE(SameText(folder, test::TestInstallation().folder)) << Printable(folder);
    }
}

struct UnopenedCase {
    const wchar_t* target; // a file name beside the program, or a web address
    bool redirect;
    Target expected;
};

// Where the desktop's shell cannot be reached (here: COM is refused on the calling thread), nothing
// is started: this process never opens a target with its own rights. The caller learns which path
// or address it was, to show it.
TEST(OpenProgramFileWithoutTheDesktopShell, StartsNothing) {
    UseProgramResources();
    const std::wstring home = ProgramString(IDS_HOMEURL);
    const UnopenedCase cases[] = {
        {L"License.txt", true, Target::LanguageFolder},
        {L"License.txt", false, Target::ProgramFolder},
        {L"Tolvik.exe", false, Target::Archiver},
        {home.c_str(), false, Target::HomePage},
    };
    RecordingOpener opener;
    InstalledDocuments documents;
    ASSERT_TRUE(opener.Ready() && documents.Ready());
    documents.TranslateAll();
    for (const UnopenedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Printable(c.target) << " redirect " << c.redirect);
        OpenResult result = OpenResult::Opened;
        std::wstring target;
        DesktopResult desktop{DesktopStep::Started, S_OK};
        std::thread caller([&] {
            RefuseComOnThisThreadForTests();
            desktop = ShellExecuteAsDesktopUser(test::BinFile(L"License.txt"), L"", L"", L"open",
                                                SW_SHOWNORMAL);
            result = c.expected == Target::HomePage
                         ? OpenWebAddress(test::TestInstallation(), c.target, target)
                         : OpenProgramFile(test::TestInstallation(), c.target, c.redirect, target);
        });
        caller.join();
        ASSERT_EQ(desktop.step, DesktopStep::ShellWindows) << "the desktop's shell is out of reach";
        ASSERT_EQ(desktop.error, CO_E_NOTINITIALIZED);

        EXPECT_EQ(result, OpenResult::NotStarted);
        const std::wstring expectedTarget =
            c.expected == Target::HomePage         ? home
            : c.expected == Target::Archiver       ? documents.Archiver().program
            : c.expected == Target::LanguageFolder ? MakePath(documents.LanguageFolder(), c.target)
                                                   : test::BinFile(c.target);
        EXPECT_TRUE(SameText(target, expectedTarget)) << Printable(target);
        for (const auto& [record, count] : StartCounts(opener, documents))
            EXPECT_EQ(count, 0u) << "started: " << Printable(record);
    }
    // Once a program started by any of them would have had time to record itself, the stand-ins
    // still hold no start.
    Sleep(2000);
    for (const auto& [record, count] : StartCounts(opener, documents))
        EXPECT_EQ(count, 0u) << "started: " << Printable(record);
}

} // namespace
