#include "removal/uninstall.h"

#include "files/file.h"
#include "files/paths.h"
#include "integration/associations.h"
#include "integration/shortcuts.h"
#include "integration/uninstall_entry.h"
#include "localization/strings.h"
#include "places/places.h"
#include "program/messages.h"
#include "program/options.h"
#include "removal/kill_point.h"
#include "removal/registration_cleanup.h"
#include "removal/self_removal.h"
#include "removal/uninstall_list.h"
#include "resources/resource.h"

#include <string>
#include <vector>

namespace tolvik {

namespace {

constexpr const wchar_t* ListName = L"Uninstall.lst";

// Makes folder the current directory and checks that Windows took it as given: a folder whose
// plain path Windows would change (a component ending in a dot or a space) is refused, since the
// current directory would then be another folder.
bool MakeCurrent(const std::wstring& folder) {
    std::wstring current;
    if (!SetCurrentDir(folder) || !GetCurrentDir(current))
        return false;
    std::wstring expected = folder;
    AddEndSlash(expected);
    AddEndSlash(current);
    return CompareStringOrdinal(current.c_str(), static_cast<int>(current.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

int RunUninstall(const Installation& setup) {
    if (!setup.Valid())
        return UninstallFailed;
    const std::wstring program = setup.ProgramPath();
    // The installation folder without a trailing backslash, as the self-removal script takes it.
    const std::wstring& installation = setup.folder;
    const std::wstring caption = LookupString(IDS_UNINSTALLZOV);

    // A copy of the program elsewhere must not take the registered installation apart: when an
    // uninstall entry is registered, it has to name this folder.
    std::wstring registered;
    if (!EntryNamesInstallation(setup, registered)) {
        if (!IsSilent())
            ShowMessage(nullptr,
                        FormatString(IDS_OTHERINSTALLATION, {std::wstring_view(installation),
                                                             std::wstring_view(registered)}),
                        caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return UninstallFailed;
    }

    // The script starts from the parent of the current directory, so that it does not hold the
    // folder it removes: nothing happens unless the installation folder is current.
    const bool madeCurrent = MakeCurrent(installation);
    // The installation folder's exact "\\?\" form, ending in a backslash: the list and every
    // listed entry are reached through it.
    const std::wstring& folder = setup.exactFolder;
    const bool exactFolder = !folder.empty();

    if (!IsSilent()) {
        std::wstring question = LookupString(IDS_SETTINGSWARN);
        question += L"\r\n\r\n";
        question += LookupString(IDS_CONTINUEUNINSTALL);
        if (ShowMessage(nullptr, question, caption,
                        MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES)
            return UninstallDeclined;
    }

    // The whole list is read before anything is removed: a list that cannot be read whole leaves
    // the registry and the files as they are.
    File list;
    std::vector<std::wstring> entries;
    if (!madeCurrent || !exactFolder || !list.Open(folder + ListName, ModeShareWrite) ||
        !ReadWholeList(list, entries)) {
        // A silent run is often unattended (a deployment tool, under SYSTEM): nobody would ever
        // answer a box, and the tool would wait for its own time-out. The exit code says it.
        if (!IsSilent())
            ShowMessage(nullptr, FormatString(IDS_CANNOTOPENLIST, {std::wstring_view(ListName)}),
                        caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return UninstallFailed;
    }
    const std::wstring restartNotice = LookupString(IDS_REBOOTREQUIRED);
    LogStepTime(L"list");

    // Each step below leaves what a rerun needs to finish the job: the program, the list and
    // the uninstall entry that runs them stay until the listed files are gone.
    RemoveRegistration(setup);
    KillPoint(KillAfterRegistration);
    UnloadLanguageModule();
    if (Options().MsiOption)
        return UninstallDone;

    DeletionOutcome outcome = RunDeletionPasses(setup, entries);
    // The names are not needed again: they are freed now, not while the script starts up beside
    // this process.
    std::vector<std::wstring>().swap(entries);

    // The "New" menu templates are written by setup itself, so the installer's list may not
    // name them: they are ours, and would keep the folder from being removed.
    for (std::wstring_view name : {ZovTemplateName, ZipTemplateName}) {
        Place place;
        if (InstallationPlace(setup, name, place))
            (void)DeletePlaceFile(place);
    }

    // The archiver's browser data, only in the user's places.
    Place webView;
    if (UserPlace(GetTempFolder() + L"Tolvik.exe.WebView2", webView))
        (void)DeletePlaceTree(webView, setup);
    KillPoint(KillAfterPasses);

    if (outcome.filesLeftForRestart && !IsSilent()) {
        ShowMessage(nullptr, restartNotice, caption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        Place itself;
        if (CompareNoCase(GetFileName(installation), L"Tolvik") == 0 &&
            InstallationPlace(setup, L"", itself))
            (void)ScheduleDeletionAtRestart(itself);
    }

    // What makes the installation stop being listed goes last: from here on nothing is left
    // but the program, the list and the folder, which the script removes.
    RemoveUninstallEntry();
    KillPoint(KillAfterEntry);

    // The list stays until the program has ended: the script deletes it. Made current again in
    // case anything since has moved it: otherwise no script, and the program and the folder
    // stay.
    list.Close();
    if (MakeCurrent(installation))
        StartSelfRemoval(program, installation, IsSilent(), MakePath(installation, ListName));
    LogStepTime(L"script-started");
    return outcome.filesLeftForRestart ? UninstallDoneRestartNeeded : UninstallDone;
}

} // namespace tolvik
