// Applies setup choices as the setup dialog does after OK, without the dialog: for tests and the
// demo of the uninstall half. Run it from an installation folder: everything it registers points
// at the files beside it.
//
//   probe_setup <init flags> [extall]     e.g. probe_setup A11D1M1P1S1
//
// Exit code 0 when the integration ran, 1 when it stopped for lack of rights.
#include "integration/integration.h"
#include "integration/uninstall_entry.h"
#include "localization/strings.h"
#include "program/options.h"
#include "places/installation.h"
#include "program/startup.h"
#include "storage/settings_store.h"
#include "support/handles.h"

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    tolvik::HardenDllSearch();
    tolvik::Installation installation;
    if (!tolvik::OpenInstallation(installation))
        return 2;
    tolvik::GetSettingsStore().SetFolder(installation.folder);
    tolvik::LoadLanguageModule(GetModuleHandleW(nullptr), installation.folder);
    tolvik::LoadLanguage(installation.folder, L"uninstall.lng");
    tolvik::ComScope com;

    tolvik::SetupOptions options;
    if (argc > 1)
        tolvik::Options().InitFlags = std::wstring(argv[1]).substr(0, tolvik::InitFlagsMaxLength);
    tolvik::ApplyInitFlags(options);
    options.ExtAll = argc > 2 && std::wstring(argv[2]) == L"extall";

    if (!tolvik::ApplyIntegration(options, installation))
        return 1;
    tolvik::RegisterUninstallEntry(installation);
    return 0;
}
