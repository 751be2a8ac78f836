#include "removal/uninstall.h"

#include "files/file.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "integration/associations.h"
#include "integration/shortcuts.h"
#include "localization/strings.h"
#include "program/messages.h"
#include "program/options.h"
#include "removal/registration_cleanup.h"
#include "removal/self_removal.h"
#include "removal/uninstall_list.h"
#include "resources/resource.h"

#include <string>

namespace tolvik {

namespace {

constexpr const wchar_t* ListName = L"Uninstall.lst";

std::string ReadAll(File& file) {
    std::string bytes;
    char block[65536];
    for (;;) {
        std::int64_t n = file.Read(block, sizeof block);
        if (n <= 0)
            break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace

void RunUninstall() {
    const std::wstring program = GetModulePath();
    std::wstring folder = program;
    RemoveNameFromPath(folder);
    if (folder.empty())
        return;
    SetCurrentDir(folder);
    AddEndSlash(folder);

    const std::wstring caption = LookupString(IDS_UNINSTALLZOV);
    if (!IsSilent()) {
        std::wstring question = LookupString(IDS_SETTINGSWARN);
        question += L"\r\n\r\n";
        question += LookupString(IDS_CONTINUEUNINSTALL);
        if (ShowMessage(nullptr, question, caption,
                        MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES)
            return;
    }

    File list;
    if (!list.Open(ListName, ModeShareWrite)) {
        ShowMessage(nullptr, FormatString(IDS_CANNOTOPENLIST, {std::wstring_view(ListName)}),
                    caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return;
    }
    const std::wstring restartNotice = LookupString(IDS_REBOOTREQUIRED);

    RemoveRegistration();
    UnloadLanguageModule();
    if (Options().MsiOption)
        return;

    DeletionOutcome outcome =
        RunDeletionPasses(folder, ParseUninstallList(ReadAll(list)), GetFileName(program));

    list.Close();
    RemoveFile(MakePath(folder, ListName));
    // The "New" menu templates are written by setup itself, so the installer's list may not
    // name them: they are ours, and would keep the folder from being removed.
    for (std::wstring_view name : {ZovTemplateName, ZipTemplateName}) {
        std::wstring path = MakePath(folder, name);
        ClearFileAttr(path);
        RemoveFile(path);
    }

    DeleteFolderTreeBelow(GetTempFolder(), L"Tolvik.exe.WebView2");

    std::wstring current;
    if (!GetCurrentDir(current)) {
        current = folder;
        RemoveNameFromPath(current);
    }

    if (outcome.filesLeftForRestart && !IsSilent()) {
        ShowMessage(nullptr, restartNotice, caption,
                    MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        if (CompareNoCase(GetFileName(current), L"Tolvik") == 0)
            MoveFileExW(current.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    StartSelfRemoval(program, current, IsSilent());
}

} // namespace tolvik
