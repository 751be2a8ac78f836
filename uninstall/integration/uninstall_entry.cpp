#include "integration/uninstall_entry.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "program/messages.h"
#include "resources/resource.h"
#include "storage/registry.h"

namespace tolvik {

std::wstring VersionText() {
    std::wstring text = FormatText(L"%d.%02d", {std::int64_t{VersionMajor}, std::int64_t{VersionMinor}});
    text += FormatText(L" %s %d", {std::wstring_view(LookupString(IDS_BETA)),
                                   std::int64_t{VersionBuild}});
    text += FormatText(L" (%s)", {std::wstring_view(LookupString(IDS_64BIT))});
    return text;
}

void RegisterUninstallEntry() {
    const std::wstring_view key = UninstallEntryKey;
    const std::wstring program = GetModulePath();
    std::wstring folder = program;
    RemoveNameFromPath(folder);

    SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Tolvik " + VersionText());
    SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayVersion",
                 FormatText(L"%d.%02d.%d", {std::int64_t{VersionMajor},
                                            std::int64_t{VersionMinor},
                                            std::int64_t{VersionBuild}}));
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"VersionMajor", VersionMajor);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"VersionMinor", VersionMinor);
    // Quoted: Windows runs this command line, and an unquoted path with spaces could start
    // C:\Program.exe instead of the uninstaller.
    SetRegString(HKEY_LOCAL_MACHINE, key, L"UninstallString", L"\"" + program + L"\"");

    std::wstring icon;
    GetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayIcon", icon, L"");
    if (icon.empty() || !FileExists(icon))
        SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayIcon", MakePath(folder, L"Tolvik.exe"));

    SetRegString(HKEY_LOCAL_MACHINE, key, L"InstallLocation", folder);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"NoModify", 1);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"NoRepair", 1);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"Language", 0);
    SetRegString(HKEY_LOCAL_MACHINE, key, L"Publisher", PublisherName);
}

} // namespace tolvik
