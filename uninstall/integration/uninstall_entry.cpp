#include "integration/uninstall_entry.h"

#include "files/file.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "localization/format_text.h"
#include "model/uninstall_list.h"
#include "resources/resource.h"
#include "storage/registry.h"
#include "support/handles.h"

#include <cstdint>
#include <cwchar>
#include <set>
#include <vector>

namespace tolvik {

namespace {

constexpr std::uint64_t kBytesPerKiB = 1024;
// The option of a silent uninstall.
constexpr std::wstring_view kSilentOption = L" -s";
constexpr std::size_t kListReadBlock = 65536;

// Full paths compared as Windows compares file names.
struct SamePathLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareNoCase(a, b) < 0;
    }
};

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    File file;
    if (!file.Open(path, ModeShareWrite))
        return false;
    std::vector<char> block(kListReadBlock);
    for (;;) {
        const std::int64_t n = file.Read(block.data(), block.size());
        if (n <= 0)
            break;
        bytes.append(block.data(), static_cast<std::size_t>(n));
    }
    file.Close();
    return true;
}

// The files the list names, each once.
std::uint64_t ListedFilesSize(const std::wstring& folder, std::string_view list) {
    std::set<std::wstring, SamePathLess> counted;
    std::uint64_t total = 0;
    std::wstring exact;
    for (const std::wstring& entry : ParseUninstallList(list)) {
        // The form the uninstaller deletes: separators as backslashes, no leading one.
        if (!ExactListEntry(entry, exact))
            continue;
        std::wstring path = MakePath(folder, exact);
        FindData found;
        if (!FindFile::FindOne(path, found) || found.isDirectory || found.isReparsePoint)
            continue;
        if (counted.insert(std::move(path)).second)
            total += found.size;
    }
    return total;
}

// Every file below the folder; links and junctions are neither counted nor followed.
std::uint64_t FolderFilesSize(const std::wstring& folder) {
    std::uint64_t total = 0;
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = std::move(pending.back());
        pending.pop_back();
        FindFile find(MakePath(current, L"*"));
        FindData found;
        while (find.Next(found)) {
            if (found.isReparsePoint)
                continue;
            if (found.isDirectory)
                pending.push_back(found.path);
            else
                total += found.size;
        }
    }
    return total;
}

} // namespace

DWORD InstalledSizeKiB(const std::wstring& folder) {
    std::string list;
    const std::uint64_t bytes = ReadWholeFile(MakePath(folder, InstalledFileListName), list)
                                    ? ListedFilesSize(folder, list)
                                    : FolderFilesSize(folder);
    const std::uint64_t kib = bytes / kBytesPerKiB + (bytes % kBytesPerKiB != 0 ? 1 : 0);
    return kib > MAXDWORD ? MAXDWORD : static_cast<DWORD>(kib);
}

std::wstring InstallDateText(const SYSTEMTIME& date) {
    std::wstring text;
    auto append = [&text](unsigned value, std::size_t digits) {
        const std::wstring number = std::to_wstring(value);
        if (number.size() < digits)
            text.append(digits - number.size(), L'0');
        text += number;
    };
    append(date.wYear, 4);
    append(date.wMonth, 2);
    append(date.wDay, 2);
    return text;
}

std::wstring VersionText() {
    std::wstring text =
        FormatText(L"%d.%02d", {std::int64_t{VersionMajor}, std::int64_t{VersionMinor}});
    text += FormatText(L" %s %d",
                       {std::wstring_view(LookupString(IDS_BETA)), std::int64_t{VersionBuild}});
    text += FormatText(L" (%s)", {std::wstring_view(LookupString(IDS_64BIT))});
    return text;
}

void RegisterUninstallEntry(const Installation& installation) {
    const std::wstring_view key = UninstallEntryKey;
    const std::wstring program = installation.ProgramPath();
    const std::wstring& folder = installation.folder;

    SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Tolvik " + VersionText());
    SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayVersion",
                 FormatText(L"%d.%02d.%d", {std::int64_t{VersionMajor}, std::int64_t{VersionMinor},
                                            std::int64_t{VersionBuild}}));
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"VersionMajor", VersionMajor);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"VersionMinor", VersionMinor);
    // Quoted: Windows runs this command line, and an unquoted path with spaces could start
    // C:\Program.exe instead of the uninstaller.
    const std::wstring command = L"\"" + program + L"\"";
    SetRegString(HKEY_LOCAL_MACHINE, key, L"UninstallString", command);

    std::wstring icon;
    GetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayIcon", icon, L"");
    if (icon.empty() || !FileExists(icon))
        SetRegString(HKEY_LOCAL_MACHINE, key, L"DisplayIcon", MakePath(folder, L"Tolvik.exe"));

    SetRegString(HKEY_LOCAL_MACHINE, key, L"InstallLocation", folder);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"NoModify", 1);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"NoRepair", 1);
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"Language", 0);
    SetRegString(HKEY_LOCAL_MACHINE, key, L"Publisher", PublisherName);

    // What the list of installed programs and deployment tools read besides.
    SetRegString(HKEY_LOCAL_MACHINE, key, L"QuietUninstallString",
                 command + std::wstring(kSilentOption));
    SetRegNumber(HKEY_LOCAL_MACHINE, key, L"EstimatedSize", InstalledSizeKiB(folder));
    // The first setup's date stays through every later one.
    std::wstring date;
    if (!GetRegString(HKEY_LOCAL_MACHINE, key, L"InstallDate", date, L"") || date.empty()) {
        SYSTEMTIME today{};
        GetLocalTime(&today);
        SetRegString(HKEY_LOCAL_MACHINE, key, L"InstallDate", InstallDateText(today));
    }
}

void RemoveUninstallEntry() {
    DeleteRegKey(HKEY_LOCAL_MACHINE, UninstallEntryKey);
}

namespace {

// A string value of the entry, read directly from HKEY_LOCAL_MACHINE (64-bit view).
std::wstring ReadEntryValue(std::wstring_view name) {
    const std::wstring key(UninstallEntryKey.substr(1)); // without the leading backslash
    UniqueRegKey entry;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      entry.Put()) != ERROR_SUCCESS)
        return {};
    const std::wstring valueName(name);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(entry.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes > 65536)
        return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(entry.Get(), valueName.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
        return {};
    text.resize(std::wcslen(text.c_str()));
    return text;
}

bool EntryExists() {
    const std::wstring key(UninstallEntryKey.substr(1));
    UniqueRegKey entry;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                         entry.Put()) == ERROR_SUCCESS;
}

// The final "\\?\" path of a folder without its trailing backslash; empty when it cannot be
// opened.
std::wstring FinalFolderPath(const std::wstring& folder) {
    std::wstring longForm;
    const std::wstring& openBy = MakeLongPath(folder, longForm) ? longForm : folder;
    UniqueHandleKernel handle(CreateFileW(openBy.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!handle)
        return {};
    std::wstring path(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle.Get(), path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.assign(length, L'\0');
        length = GetFinalPathNameByHandleW(handle.Get(), path.data(),
                                           static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    while (path.size() > 7 && path.back() == L'\\')
        path.pop_back();
    return path;
}

bool SameFolderText(std::wstring a, std::wstring b) {
    while (a.size() > 3 && IsPathSeparator(a.back()))
        a.pop_back();
    while (b.size() > 3 && IsPathSeparator(b.back()))
        b.pop_back();
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

bool RegisteredInstallationFolder(std::wstring& folder) {
    folder = ReadEntryValue(L"InstallLocation");
    if (folder.empty()) {
        // The program's path: up to the closing quote when quoted, else the whole text.
        std::wstring command = ReadEntryValue(L"UninstallString");
        std::wstring program;
        if (!command.empty() && command.front() == L'"') {
            const size_t close = command.find(L'"', 1);
            program =
                command.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        } else {
            program = command;
        }
        folder = GetFolderPart(program);
    }
    while (folder.size() > 3 && IsPathSeparator(folder.back()))
        folder.pop_back();
    if (!IsFullPath(folder))
        folder.clear();
    return !folder.empty();
}

bool EntryNamesInstallation(const Installation& installation, std::wstring& registered) {
    registered.clear();
    if (!RegisteredInstallationFolder(registered))
        return !EntryExists(); // an entry that names no folder names none of ours
    const std::wstring final = FinalFolderPath(registered);
    if (!final.empty())
        return SameFolderText(final, installation.exactFolder);
    return SameFolderText(registered, installation.folder);
}

} // namespace tolvik
