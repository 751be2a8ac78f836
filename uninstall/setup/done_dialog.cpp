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
#include "system/desktop_shell.h"
#include "system/windows_version.h"

#include <utility>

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

void InitDoneDialog(HWND dialog, LPARAM installation) {
    SetWindowLongPtrW(dialog, DWLP_USER, installation);
    const ProgramState& program = Program();
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(program.ProgramIcon));
    // Without a heading font the template's font stays: a null font would mean the system font.
    if (program.HeadingFont != nullptr)
        SendDlgItemMessageW(dialog, IDC_THANKS, WM_SETFONT,
                            reinterpret_cast<WPARAM>(program.HeadingFont), 0);

    const auto& setup = *reinterpret_cast<const Installation*>(installation);
    SetItemText(dialog, IDC_INSTINFO, DoneInformationText(setup.folder, IsWindows11()));

    if (IsSilent())
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
}

void OnDoneCommand(HWND dialog, int command) {
    const auto& installation =
        *reinterpret_cast<const Installation*>(GetWindowLongPtrW(dialog, DWLP_USER));
    std::wstring target;
    OpenResult result = OpenResult::Refused;
    switch (command) {
    case IDOK:
    case IDCANCEL:
        EndDialog(dialog, 1);
        return;
    case IDC_WHATSNEW: {
        // The name comes from the string table, so that a translation can name its own file; it
        // must still be a document beside the program.
        const std::wstring_view name = LookupString(IDS_WHATSNEWNAME);
        if (IsPlainDocumentName(name))
            result = OpenProgramFile(installation, name, true, target);
        break;
    }
    case IDC_RUNTOLVIK:
        result = OpenProgramFile(installation, L"Tolvik.exe", false, target);
        break;
    case IDC_VIEWHELP:
        ShowDialogHelp(dialog, L"");
        return;
    case IDC_VIEWLICENSE:
        result = OpenProgramFile(installation, L"License.txt", true, target);
        break;
    case IDC_HOMEPAGE:
        result = OpenWebAddress(installation, LookupString(IDS_HOMEURL), target);
        break;
    default:
        return;
    }
    if (result == OpenResult::NotStarted)
        ShowNotOpened(dialog, target);
}

INT_PTR CALLBACK DoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (HandleCommonDialogMessage(dialog, message, wParam, lParam, L"DONEDLG", nullptr, result))
        return result;
    try {
        switch (message) {
        case WM_INITDIALOG:
            InitDoneDialog(dialog, lParam);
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
    text += ShownPath(folder);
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

OpenResult OpenProgramFile(const Installation& installation, std::wstring_view name, bool redirect,
                           std::wstring& target) {
    target.clear();
    if (!IsPlainName(name))
        return OpenResult::Refused;
    std::wstring path = installation.File(name);
    if (redirect)
        RedirectToLanguageFolder(path, path);
    // A missing file is passed over in silence, not left to a shell that may report it.
    if (!FileExists(path))
        return OpenResult::Refused;
    target = std::move(path);
    return OpenForDesktopUser(target, L"", installation.folder) ? OpenResult::Opened
                                                                : OpenResult::NotStarted;
}

OpenResult OpenWebAddress(const Installation& installation, std::wstring_view address,
                          std::wstring& target) {
    target.clear();
    if (!IsWebAddress(address))
        return OpenResult::Refused;
    target = address;
    return OpenForDesktopUser(target, L"", installation.folder) ? OpenResult::Opened
                                                                : OpenResult::NotStarted;
}

void ShowDoneDialog(const Installation& installation) {
    DialogBoxParamW(ResourceModule(), L"DONEDLG", nullptr, DoneDialogProc,
                    reinterpret_cast<LPARAM>(&installation));
}

} // namespace tolvik
