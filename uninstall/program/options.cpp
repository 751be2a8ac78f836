#include "program/options.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "places/places.h"
#include "program/messages.h"
#include "resources/resource.h"
#include "model/setup_options.h"
#include "storage/data_folders.h"
#include "storage/settings_store.h"
#include "files/text.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tolvik {

namespace {

// "sfxname" is read into this many characters first, and again at the reported size.
constexpr DWORD InstallerNameBufferLength = 260;
// A larger settings file beside the installer is not copied.
constexpr std::size_t kMaxInstallerSettingsBytes = std::size_t{16} << 20;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

wchar_t UpperCase(wchar_t c) {
    // CharUpperW takes a single character in the low word of its argument.
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

bool KeywordIs(std::wstring_view keyword, std::wstring_view candidate) {
    return CompareNoCaseN(keyword, candidate, candidate.size()) == 0;
}

// A token that starts with "-" or "/".
bool IsOption(std::wstring_view token) {
    return !token.empty() && (token[0] == L'-' || token[0] == L'/');
}

// An option that is a silent form: S, S and a digit, S, a digit and I.
bool IsSilentForm(std::wstring_view option) {
    return option.size() >= 2 && UpperCase(option[1]) == L'S' &&
           (option.size() == 2 || IsDigit(option[2]));
}

} // namespace

OptionValues& Options() {
    static OptionValues values;
    return values;
}

bool NextToken(std::wstring_view text, std::size_t& position, std::wstring& token) {
    token.clear();
    while (position < text.size() && IsBlank(text[position]))
        ++position;
    if (position >= text.size())
        return false;
    bool quoting = false;
    while (position < text.size()) {
        wchar_t c = text[position];
        if (!quoting && IsBlank(c))
            break;
        if (c == L'"') {
            if (position + 1 < text.size() && text[position + 1] == L'"') {
                token += L'"';
                ++position;
            } else {
                quoting = !quoting;
            }
        } else {
            token += c;
        }
        ++position;
    }
    return true;
}

void ParseOptions(std::wstring_view text, bool fromInstaller, bool& setupFlag,
                  bool& uninstallFlag) {
    OptionValues& options = Options();
    int count = 0;
    std::size_t position = 0;
    std::wstring token;
    while (NextToken(text, position, token)) {
        if (!IsOption(token))
            continue;
        ++count;
        // Silent forms select no mode.
        if (IsSilentForm(token)) {
            bool formI = token.size() >= 4 && IsDigit(token[2]) && UpperCase(token[3]) == L'I';
            options.SilentLevel = formI ? 2 : 1;
            --count;
            continue;
        }
        std::wstring_view keyword = std::wstring_view(token).substr(1);
        if (KeywordIs(keyword, L"extall")) {
            options.ExtAllOption = true;
            continue;
        }
        if (fromInstaller)
            continue;
        if (KeywordIs(keyword, L"setup")) {
            setupFlag = true;
        } else if (KeywordIs(keyword, L"msi")) {
            options.MsiOption = true;
        } else if (KeywordIs(keyword, L"init")) {
            options.InitFlags = std::wstring(keyword.substr(4, InitFlagsMaxLength));
        } else if (KeywordIs(keyword, L"wait")) {
            Sleep(2000);
        } else if (KeywordIs(keyword, L"noex")) {
            // Accepted for the installer's sake; nothing to do.
        } else if (KeywordIs(keyword, L"warning")) {
            options.WarningOption = true; // shown by the start-up, which knows the installation
        }
    }
    uninstallFlag = !fromInstaller && count == 0;
}

bool SelectsSetup(std::wstring_view commandLine) {
    std::size_t position = 0;
    std::wstring token;
    while (NextToken(commandLine, position, token))
        if (IsOption(token) && !IsSilentForm(token) &&
            KeywordIs(std::wstring_view(token).substr(1), L"setup"))
            return true;
    return false;
}

void ApplyInitFlags(SetupOptions& options) {
    const std::wstring& flags = Options().InitFlags;
    std::size_t p = 0;
    while (p < flags.size()) {
        if (p + 1 >= flags.size())
            break; // a letter alone at the end is ignored
        switch (UpperCase(flags[p])) {
        case L'A': {
            ++p;
            std::size_t k = 0;
            while (p < flags.size() && IsDigit(flags[p]) && k < AssociateFlagCount)
                options.Associate[k++] = flags[p++] == L'1';
            break;
        }
        case L'C':
            options.CascadedMenu = flags[p + 1] == L'1';
            p += 2;
            break;
        case L'D':
            options.Desktop = flags[p + 1] == L'1';
            p += 2;
            break;
        case L'I':
            options.MenuIcons = flags[p + 1] == L'1';
            p += 2;
            break;
        case L'M':
            options.StartMenu = flags[p + 1] == L'1';
            p += 2;
            break;
        case L'P':
            options.Programs = flags[p + 1] == L'1';
            p += 2;
            break;
        case L'S':
            options.ShellExt = flags[p + 1] == L'1';
            p += 2;
            break;
        default:
            p += 2;
            break;
        }
    }
}

void CopyInstallerFiles(const Installation& installation) {
    std::wstring dataFolder;
    GetDataFolder(installation.folder, dataFolder);
    if (FileExists(MakePath(dataFolder, L"Tolvik.ini")))
        return;

    std::wstring installer(InstallerNameBufferLength, L'\0');
    DWORD length =
        GetEnvironmentVariableW(L"sfxname", installer.data(), static_cast<DWORD>(installer.size()));
    if (length >= installer.size()) {
        installer.assign(length, L'\0');
        length = GetEnvironmentVariableW(L"sfxname", installer.data(),
                                         static_cast<DWORD>(installer.size()));
        if (length >= installer.size())
            return; // changed under us; leave things as they are
    }
    installer.resize(length);
    if (installer.empty())
        return;

    // The installer's folder is the user's: only a plain file that is what its path says is
    // read, never one through a link, and it goes into the installation folder by its full path.
    ReplaceName(installer, L"Tolvik.ini");
    std::string contents;
    Place target;
    if (!ReadPlainFile(installer, kMaxInstallerSettingsBytes, contents) ||
        !InstallationPlace(installation, L"Tolvik.ini", target))
        return;
    // The machine's entries (remembered owners, created-key marks) are what setup itself records,
    // and an uninstall trusts them: one that anybody could put beside an installer is not taken.
    StringList lines;
    TextLinesOf(contents, lines);
    std::vector<SettingsEntry> kept;
    bool dropped = false;
    const wchar_t* line = nullptr;
    while (NextString(lines, &line)) {
        SettingsEntry entry;
        if (!ParseSettingsLine(line, entry))
            continue;
        if (!std::wstring_view(entry.name).starts_with(L"HKCU\\") &&
            !std::wstring_view(entry.name).starts_with(L"Global\\")) {
            dropped = true;
            continue;
        }
        kept.push_back(std::move(entry));
    }
    if (dropped) {
        const std::wstring text = FormatSettingsFile(kept);
        contents.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }
    (void)WriteNewPlaceFile(target, contents);
}

void ShowUninstallWarning(const Installation& installation) {
    std::wstring text = LookupString(IDS_UNINSTALLCOMPLETED);
    text += L'\n';
    std::wstring path = installation.ProgramPath();
    text += FormatString(IDS_UNINSTALLSHOULDDELETE, {std::wstring_view(path)});
    ShowMessage(nullptr, text, LookupString(IDS_UNINSTALLZOV),
                MB_ICONINFORMATION | MB_SETFOREGROUND);
}

} // namespace tolvik
