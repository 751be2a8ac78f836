#include "app/run.h"

#include "files/paths.h"
#include "localization/strings.h"
#include "places/folder_trust.h"
#include "places/installation.h"
#include "places/private_folder.h"
#include "program/messages.h"
#include "program/options.h"
#include "program/startup.h"
#include "removal/kill_point.h"
#include "removal/uninstall.h"
#include "resources/resource.h"
#include "setup/dialogs.h"
#include "storage/settings_store.h"
#include "support/elevation.h"
#include "support/handles.h"
#include "system/com.h"
#include "system/help.h"

#include <objbase.h>

#include <string>

namespace tolvik {

namespace {

// Lets exceptions raised in timer callbacks reach the program instead of being swallowed.
constexpr int UoiTimerprocExceptionSuppression = 7;

// The environment variable "sfxcmd" is read into this many characters; a longer value is not
// used.
constexpr DWORD InstallerCommandBufferLength = 1024;

std::wstring ReadInstallerCommand() {
    std::wstring buffer(InstallerCommandBufferLength, L'\0');
    DWORD length = GetEnvironmentVariableW(L"sfxcmd", buffer.data(), InstallerCommandBufferLength);
    if (length >= InstallerCommandBufferLength)
        return {}; // did not fit: not used
    buffer.resize(length);
    return buffer;
}

HFONT CreateHeadingFont() {
    return CreateFontW(HeadingFontHeight(GetScreenDpiY()), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                       ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
}

} // namespace

int RunProgram(HINSTANCE instance) {
    HardenDllSearch();
    BOOL suppress = FALSE;
    SetUserObjectInformationW(GetCurrentProcess(), UoiTimerprocExceptionSuppression, &suppress,
                              sizeof suppress);

    // The installation this run acts for, once: everything below takes it from here.
    Installation installation;
    const bool installationOpened = OpenInstallation(installation);
    LogStepTime(L"opened");
    // The settings file beside the program is trusted with the machine's state only in a folder
    // that administrators alone can change.
    GetSettingsStore().SetFolder(
        installation.folder, !IsProcessElevated() || installation.trust == FolderTrust::AdminOnly);
    SetHelpFolder(installation.folder);

    LoadLanguageModule(instance, installation.folder);
    LoadLanguage(installation.folder, L"uninstall.lng");
    LogStepTime(L"language");

    // COM starts when something first needs it (UseCom), and ends with the program.
    ComOnFirstUse com;
    ProgramState& program = Program();

    bool setupFlag = false;
    bool uninstallFlag = false;
    const std::wstring_view commandLine = GetCommandLineW();
    // The installer's options count only for the setup it starts.
    if (SelectsSetup(commandLine))
        ParseOptions(ReadInstallerCommand(), true, setupFlag, uninstallFlag);
    ParseOptions(commandLine, false, setupFlag, uninstallFlag);
    if (Options().WarningOption && installationOpened)
        ShowUninstallWarning(installation);
    if ((setupFlag || uninstallFlag) && !installationOpened) {
        // Without its own folder the program knows of nothing it could set up or remove.
        return UninstallFailed;
    }

    // What an earlier uninstall could not remove of its private script folder goes now.
    LogStepTime(L"options");
    if ((setupFlag || uninstallFlag) && IsProcessElevated())
        SweepPrivateFolders(MachineTempFolder());
    LogStepTime(L"started");

    if (setupFlag && !SecureInstallationForSetup(installation)) {
        // Machine-wide handlers must never point into a folder that others can change.
        if (!IsSilent())
            ShowMessage(
                nullptr,
                FormatString(IDS_FOLDERNOTADMINONLY, {std::wstring_view(installation.folder)}),
                LookupString(IDS_UNINSTTITLE), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        setupFlag = false;
        program.ExitCode = UninstallFailed;
    }
    if (setupFlag) {
        GetSettingsStore().SetFolder(installation.folder, true); // admin-only from here on
        // The setup's dialogs show the program's icon and a bold heading; nothing else does.
        program.ProgramIcon = LoadProgramIcon();
        UniqueGdiObject headingFont(CreateHeadingFont());
        program.HeadingFont = static_cast<HFONT>(headingFont.Get());
        INT_PTR result = ShowSetupDialog(installation);
        if (result == -1) {
            // The dialog could not be shown at all (no template, no display): nothing was
            // chosen or applied, so end as a cancelled setup does.
            program.ExitCode = 1;
        } else if (result != 0) {
            CopyInstallerFiles(installation);
            if (!Options().MsiOption)
                ShowDoneDialog(installation);
        }
        program.HeadingFont = nullptr;
    }
    if (uninstallFlag)
        program.ExitCode = RunUninstall(installation);

    LogStepTime(L"end");
    return program.ExitCode;
}

} // namespace tolvik
