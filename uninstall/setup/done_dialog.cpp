#include "setup/done_dialog.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "program/dialog_common.h"
#include "program/messages.h"
#include "program/options.h"
#include "program/startup.h"
#include "resources/dialog_ids.h"
#include "resources/resource.h"
#include "setup/dialogs.h"
#include "system/help.h"
#include "system/launch.h"
#include "system/windows_version.h"

#include <shellapi.h>

#include <array>

namespace tolvik {

namespace {

constexpr std::wstring_view ParagraphEnd = L"\r\n\r\n";

wchar_t AsciiLower(wchar_t c) noexcept {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// True when text begins with prefix, ASCII letters compared in either case (nothing else: no
// locale can make another character match).
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A program beside this one, which can be started without the shell's file types.
constexpr std::wstring_view ProgramFileType = L".exe";

// Opens target ("open", no parameters, the empty working folder, shown normally) with the rights
// of the desktop's user: through the desktop's shell when it takes the request. Otherwise with
// this program's own rights: a program (program true) started by its path, anything else through
// ShellExecuteW.
bool OpenAsDesktopUser(const std::wstring& target, bool program) {
    const DesktopResult desktop =
        ShellExecuteAsDesktopUser(target, L"", L"", L"open", SW_SHOWNORMAL);
    if (desktop.step == DesktopStep::Started)
        return true;
    if (program)
        return StartProgram(target, L"", SW_SHOWNORMAL) == ERROR_SUCCESS;
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, L"", SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

void InitDoneDialog(HWND dialog) {
    const ProgramState& program = Program();
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(program.ProgramIcon));
    // Without a heading font the template's font stays: a null font would mean the system font.
    if (program.HeadingFont != nullptr)
        SendDlgItemMessageW(dialog, IDC_THANKS, WM_SETFONT,
                            reinterpret_cast<WPARAM>(program.HeadingFont), 0);

    // While the installer runs setup, the current directory is the installation folder.
    std::wstring folder;
    if (!GetCurrentDir(folder))
        folder.clear();
    SetItemText(dialog, IDC_INSTINFO, DoneInformationText(folder, IsWindows11()));

    if (IsSilent())
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
}

void OnDoneCommand(HWND dialog, int command) {
    switch (command) {
    case IDOK:
    case IDCANCEL:
        EndDialog(dialog, 1);
        break;
    case IDC_WHATSNEW: {
        // The name comes from the string table, so that a translation can name its own file; it
        // must still be a document beside the program.
        const std::wstring_view name = LookupString(IDS_WHATSNEWNAME);
        if (IsPlainDocumentName(name))
            OpenProgramFile(name, true);
        break;
    }
    case IDC_RUNTOLVIK:
        OpenProgramFile(L"Tolvik.exe", false);
        break;
    case IDC_VIEWHELP:
        ShowHelp(L"");
        break;
    case IDC_VIEWLICENSE:
        OpenProgramFile(L"License.txt", true);
        break;
    case IDC_HOMEPAGE:
        OpenWebAddress(LookupString(IDS_HOMEURL));
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK DoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (HandleCommonDialogMessage(dialog, message, wParam, lParam, L"DONEDLG", nullptr, result))
        return result;
    try {
        switch (message) {
        case WM_INITDIALOG:
            InitDoneDialog(dialog);
            return TRUE;
        case WM_COMMAND:
            OnDoneCommand(dialog, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        // Out of memory while building a text: the dialog stays as it is (and still closes at once
        // in silent mode).
        if (message == WM_INITDIALOG && IsSilent())
            EndDialog(dialog, 1);
        return TRUE;
    }
}

} // namespace

std::wstring DoneInformationText(std::wstring_view folder, bool windows11) {
    std::wstring text = LookupString(IDS_INSTINFOFOLDER);
    text += L":\r\n";
    if (IsRightToLeft()) {
        // A path reads left to right even in a right-to-left text: embed it as such, or its
        // parts are shown in reverse order.
        text += L'\x202A';
        text += folder;
        text += L'\x202C';
    } else {
        text += folder;
    }
    text += ParagraphEnd;
    if (windows11) {
        text += LookupString(IDS_INSTINFOASSOCIATE);
        text += ParagraphEnd;
    }
    text += LookupString(IDS_INSTINFOSETTINGS);
    text += ParagraphEnd;
    return text;
}

bool IsWebAddress(std::wstring_view address) noexcept {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(address, L"https://"))
        hostStart = 8;
    else if (StartsWithNoCase(address, L"http://"))
        hostStart = 7;
    else
        return false;
    if (address.size() == hostStart || address[hostStart] == L'/')
        return false;
    for (const wchar_t c : address) {
        if (c <= 0x20 || c == 0x7F || c == L'"')
            return false;
    }
    return true;
}

bool OpenProgramFile(std::wstring_view name, bool redirect) {
    if (!IsPlainName(name))
        return false;
    std::wstring path = GetModuleFolderFile(name);
    if (redirect)
        RedirectToLanguageFolder(path, path);
    // A missing file is passed over in silence, not left to a shell that may report it.
    if (!FileExists(path))
        return false;
    return OpenAsDesktopUser(path, EndsWithNoCase(path, ProgramFileType));
}

bool OpenWebAddress(std::wstring_view address) {
    if (!IsWebAddress(address))
        return false;
    return OpenAsDesktopUser(std::wstring(address), false);
}

void ShowDoneDialog() {
    DialogBoxParamW(ResourceModule(), L"DONEDLG", nullptr, DoneDialogProc, 0);
}

} // namespace tolvik
