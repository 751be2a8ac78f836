// Brings the language in as the program's start-up does, then reports what the string lookup,
// the right-to-left flag and the program icon give, before and after the language module is
// unloaded.
//
//   probe_strings <report file> <id> [<id> ...]
//
// Report lines (UTF-8): "module=0|1", "rtl=0|1", "icon=module|program|none", for each id
// "<id>=<text>", then "unloaded", "resource-is-program=0|1", for each id "<id>=<text>" again
// (cached texts), and "fresh <id>=<text>" for a fetch after the unload.
// TOLVIK_TEST_LNGFOLDER=1 in the environment turns the language-folder switch on.
#include "localization/strings.h"
#include "places/installation.h"
#include "program/startup.h"
#include "support/elevation.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    wchar_t lngFolder[8];
    // "1": the language-folder switch on, in a run that is not elevated; "E": on, elevated.
    if (GetEnvironmentVariableW(L"TOLVIK_TEST_LNGFOLDER", lngFolder, 8) == 1 &&
        (lngFolder[0] == L'1' || lngFolder[0] == L'E')) {
        tolvik::SetLngFolderSwitchForTests(true);
        tolvik::SetElevationOverrideForTests(lngFolder[0] == L'E');
    }
    tolvik::HardenDllSearch();
    tolvik::Installation installation;
    if (!tolvik::OpenInstallation(installation))
        return 3;
    tolvik::LoadLanguageModule(instance, installation.folder);
    tolvik::LoadLanguage(installation.folder, L"uninstall.lng");

    std::string report;
    auto line = [&](const std::string& text) { report += text + "\n"; };
    line(std::string("module=") + (tolvik::LanguageModuleLoaded() ? "1" : "0"));
    line(std::string("rtl=") + (tolvik::IsRightToLeft() ? "1" : "0"));
    HICON icon = tolvik::LoadProgramIcon();
    bool fromModule = tolvik::LanguageModuleLoaded() &&
                      LoadIconW(tolvik::ResourceModule(), L"ZOVICON") != nullptr;
    line(std::string("icon=") + (!icon ? "none" : fromModule ? "module" : "program"));

    const wchar_t* first[64] = {};
    for (int i = 2; i < argc && i < 66; ++i) {
        int id = _wtoi(argv[i]);
        first[i - 2] = tolvik::LookupString(id);
        line(Utf8(argv[i]) + "=" + Utf8(first[i - 2]));
    }
    tolvik::UnloadLanguageModule();
    line("unloaded");
    line(std::string("resource-is-program=") +
         (tolvik::ResourceModule() == tolvik::ProgramInstance() ? "1" : "0"));
    for (int i = 2; i < argc && i < 66; ++i) {
        int id = _wtoi(argv[i]);
        const wchar_t* again = tolvik::LookupString(id);
        line(Utf8(argv[i]) + "=" + Utf8(again) + (again == first[i - 2] ? "" : " (moved)"));
        line("fresh " + Utf8(argv[i]) + "=" + Utf8(tolvik::FetchString(id)));
    }

    FILE* out = _wfopen(argv[1], L"wb");
    if (!out)
        return 3;
    std::fwrite(report.data(), 1, report.size(), out);
    std::fclose(out);
    return 0;
}
