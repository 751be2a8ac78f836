#include "integration/shortcuts.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "resources/resource.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

namespace tolvik {

namespace {

// From this version on the start menu shortcut goes to the all-users start menu, and a missing
// desktop folder no longer stops the whole update.
constexpr DWORD kVistaVersion = 0x0600;

bool IsForbiddenNameChar(wchar_t c) noexcept {
    return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
}

// A drive or share root, or a path whose last component is not a plain name: never a folder
// to delete with everything below it.
bool IsRootOrNoName(std::wstring_view path) {
    while (!path.empty() && IsPathSeparator(path.back()))
        path.remove_suffix(1);
    const std::wstring_view name = path.substr(GetNamePos(path));
    if (name.empty() || name == L"." || name == L".." || name.find(L':') != name.npos)
        return true;
    // "\\server\share" and "\\?\UNC\server\share": the share is the root.
    std::wstring_view rest;
    if (path.starts_with(L"\\\\?\\UNC\\"))
        rest = path.substr(8);
    else if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") &&
             !path.starts_with(L"\\\\.\\"))
        rest = path.substr(2);
    else
        return false;
    size_t components = 0;
    bool inName = false;
    for (wchar_t c : rest) {
        bool separator = IsPathSeparator(c);
        if (!separator && !inName)
            ++components;
        inName = !separator;
    }
    return components < 3;
}

// True when any entry below folder is a reparse point, or when some part of the tree cannot be
// listed (then it cannot be known).
bool TreeHasReparsePoint(const std::wstring& folder) {
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = std::move(pending.back());
        pending.pop_back();
        FindFile find(MakePath(current, L"*"));
        FindData data;
        while (find.Next(data)) {
            if (data.isReparsePoint)
                return true;
            if (data.isDirectory)
                pending.push_back(data.path);
        }
        if (data.error)
            return true;
    }
    return false;
}

// An existing file or folder that is a link or junction: whatever is done to it would land where
// it points.
bool IsReparsePoint(const std::wstring& path) {
    const DWORD attributes = GetFileAttr(path);
    return attributes != INVALID_FILE_ATTRIBUTES && IsReparseAttr(attributes);
}

// True when relative is one or more plain names (IsPlainName) and every folder from base (not
// included) down to base\relative (included) exists and is a plain folder, not a reparse point.
bool IsPlainFolderChainBelow(const std::wstring& base, std::wstring_view relative) {
    while (!relative.empty() && IsPathSeparator(relative.back()))
        relative.remove_suffix(1);
    if (relative.empty())
        return false;
    std::wstring path = base;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = start;
        while (end < relative.size() && !IsPathSeparator(relative[end]))
            ++end;
        const std::wstring_view name = relative.substr(start, end - start);
        if (!IsPlainName(name))
            return false;
        path = MakePath(path, name);
        const DWORD attributes = GetFileAttr(path);
        if (!IsDirAttr(attributes) || IsReparseAttr(attributes))
            return false;
        start = end + 1;
    }
    return true;
}

// Deletes the files directly in the group folder (sub-folders stay), so that links of an
// earlier setup under other names do not remain beside the new ones.
void ClearGroupFiles(const std::wstring& group) {
    FindFile find(MakePath(group, L"*"));
    FindData data;
    while (find.Next(data)) {
        if (!data.isDirectory)
            RemoveFile(data.path);
    }
}

struct LinkContents {
    std::wstring target;        // the archiver's executable
    std::wstring workingFolder; // the user's desktop folder, or empty when it is unknown
    std::wstring description;
    std::wstring icon;
};

// Makes or removes one program group folder and its items.
void UpdateProgramGroup(const std::wstring& programsFolder, bool create,
                        std::span<const ProgramGroupItem> items, const LinkContents& contents) {
    const std::wstring group = MakePath(programsFolder, ProgramGroupName);
    if (!create) {
        DeleteFolderTreeBelow(programsFolder, ProgramGroupName);
        return;
    }
    const DWORD attributes = GetFileAttr(group);
    // A link in the group's place leads elsewhere: nothing there is ours to clear or fill.
    if (attributes != INVALID_FILE_ATTRIBUTES && IsReparseAttr(attributes))
        return;
    if (IsDirAttr(attributes))
        ClearGroupFiles(group);
    (void)CreateFolderOk(group); // an existing folder is fine
    for (const ProgramGroupItem& item : items) {
        // The target must lie in the installation folder itself.
        if (item.linkFile.empty() || !IsPlainName(item.targetFile))
            continue;
        std::wstring target = contents.target;
        ReplaceName(target, item.targetFile);
        if (!FileExists(target))
            continue;
        CreateShortcut(target, MakePath(group, item.linkFile), contents.workingFolder,
                       contents.description, item.withIcon ? contents.icon : std::wstring(),
                       std::wstring());
    }
}

void UpdateAllShortcuts(const SetupOptions& options, const std::wstring& iconFile,
                        std::span<const ProgramGroupItem> groupItems) {
    if (!IntegrationAllowed())
        return;
    LinkContents contents;
    contents.target = GetModuleFolderFile(ArchiverExeName);
    contents.description = LookupString(IDS_TOLVIKDESC);
    contents.icon = iconFile;
    const DWORD version = GetWindowsVersion();

    // Desktop: the user's own link when there is one, else the all-users link.
    std::wstring userDesktop;
    const bool userDesktopFound = GetShellFolder(CSIDL_DESKTOPDIRECTORY, userDesktop);
    if (!userDesktopFound && version < kVistaVersion)
        return;
    // A link or junction in the place of a link file is not one of ours (it would have the
    // shortcut written, or deleted, wherever it points): it is neither used nor touched.
    std::wstring desktopLink;
    const std::wstring userDesktopLink =
        userDesktopFound ? MakePath(userDesktop, ShortcutFileName) : std::wstring();
    if (userDesktopFound && FileExists(userDesktopLink) && !IsReparsePoint(userDesktopLink)) {
        desktopLink = userDesktopLink;
    } else {
        std::wstring commonDesktop;
        if (GetShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY, commonDesktop))
            desktopLink = MakePath(commonDesktop, ShortcutFileName);
    }
    if (!desktopLink.empty() && !IsReparsePoint(desktopLink)) {
        if (options.Desktop)
            CreateShortcut(contents.target, desktopLink, std::wstring(), contents.description,
                           contents.icon, std::wstring());
        else
            RemoveFile(desktopLink);
    }

    // Start menu. The other links start in the user's desktop folder.
    if (userDesktopFound)
        contents.workingFolder = userDesktop;
    std::wstring startMenu;
    if (GetShellFolder(version >= kVistaVersion ? CSIDL_COMMON_STARTMENU : CSIDL_STARTMENU,
                       startMenu)) {
        const std::wstring link = MakePath(startMenu, ShortcutFileName);
        if (IsReparsePoint(link)) {
            // not ours, see the desktop link
        } else if (options.StartMenu) {
            CreateShortcut(contents.target, link, contents.workingFolder, contents.description,
                           contents.icon, std::wstring());
        } else {
            RemoveFile(link);
        }
    }

    // Program groups: the user's, then the all-users one.
    for (int csidl : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
        std::wstring programs;
        if (GetShellFolder(csidl, programs))
            UpdateProgramGroup(programs, options.Programs, groupItems, contents);
    }
}

} // namespace

bool GetShellFolder(int csidl, std::wstring& out) {
    try {
        wchar_t buffer[ShellFolderBufferSize] = {};
        if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK) {
            buffer[ShellFolderBufferSize - 1] = L'\0';
            out = buffer;
            return true;
        }
        out = UnknownFolderText;
    } catch (...) {
    }
    return false;
}

bool CreateShortcut(const std::wstring& target, const std::wstring& link,
                    const std::wstring& workingFolder, const std::wstring& description,
                    const std::wstring& icon, const std::wstring& arguments) {
    ComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid())) ||
        !shellLink)
        return false;
    ComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())) || !file)
        return false;
    (void)file->Load(link.c_str(), STGM_READWRITE); // keeps what an existing link holds
    shellLink->SetPath(target.c_str());
    if (!description.empty())
        shellLink->SetDescription(description.c_str());
    shellLink->SetIconLocation(icon.c_str(), 0);
    if (!arguments.empty())
        shellLink->SetArguments(arguments.c_str());
    if (!workingFolder.empty())
        shellLink->SetWorkingDirectory(workingFolder.c_str());
    return SUCCEEDED(file->Save(link.c_str(), TRUE));
}

void DeleteFolderTree(const std::wstring& folder) {
    try {
        if (!IsFullPath(folder) || HasWildcards(folder) || IsRootOrNoName(folder))
            return;
        const DWORD attributes = GetFileAttr(folder);
        if (!IsDirAttr(attributes) || IsReparseAttr(attributes))
            return;
        if (TreeHasReparsePoint(folder))
            return;
        // The source is a list of paths, each terminated, the list ending in one more zero.
        std::wstring from = folder;
        while (!from.empty() && IsPathSeparator(from.back()))
            from.pop_back();
        from.push_back(L'\0');
        from.push_back(L'\0');
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // No FOF_ALLOWUNDO: nothing goes to the recycle bin. No box of any kind: a silent run
        // must never wait for someone to close one.
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
        (void)SHFileOperationW(&operation);
    } catch (...) {
    }
}

void DeleteFolderTreeBelow(const std::wstring& base, std::wstring_view relative) {
    try {
        if (!IsFullPath(base) || !IsPlainFolderChainBelow(base, relative))
            return;
        const std::wstring target = MakePath(base, relative);
        // The user decides where a known folder of theirs lies: never delete the folder this
        // program runs from, or one that holds it.
        const std::wstring programFolder = GetFolderPart(GetModulePath());
        if (programFolder.empty() || IsSameOrBelow(programFolder, target))
            return;
        DeleteFolderTree(target);
    } catch (...) {
    }
}

std::wstring LinkFileNameFromText(std::wstring_view text) {
    // Leading dots go: a name such as "..x" is taken for the parent entry by some shell
    // versions, which then cannot delete the group folder.
    while (!text.empty() && text.front() == L'.')
        text.remove_prefix(1);
    if (text.empty())
        return {};
    std::wstring name(text);
    for (wchar_t& c : name) {
        if (IsForbiddenNameChar(c))
            c = L'_';
    }
    name += LinkExtension;
    return name;
}

ProgramGroupItems MakeProgramGroupItems(std::wstring_view helpText, std::wstring_view manualText,
                                        std::wstring_view newsText, std::wstring_view newsFile) {
    return {{
        {LinkFileNameFromText(ProgramGroupName), std::wstring(ArchiverExeName), true},
        {LinkFileNameFromText(helpText), L"Tolvik.chm", false},
        {LinkFileNameFromText(manualText), L"Zov.txt", false},
        // The news file's name is translated text: only a plain document name beside the
        // program is taken, never a path or a program.
        {LinkFileNameFromText(newsText),
         IsPlainDocumentName(newsFile) ? std::wstring(newsFile) : std::wstring(), false},
    }};
}

ProgramGroupItems DefaultProgramGroupItems() {
    return MakeProgramGroupItems(LookupString(IDS_TOLVIKHELP), LookupString(IDS_ZOVHELP),
                                 LookupString(IDS_WHATSNEW), LookupString(IDS_WHATSNEWNAME));
}

void UpdateShortcuts(const SetupOptions& options, const std::wstring& iconFile) {
    try {
        const ProgramGroupItems items = DefaultProgramGroupItems();
        UpdateAllShortcuts(options, iconFile, items);
    } catch (...) {
    }
}

void UpdateShortcuts(const SetupOptions& options, const std::wstring& iconFile,
                     std::span<const ProgramGroupItem> groupItems) {
    try {
        UpdateAllShortcuts(options, iconFile, groupItems);
    } catch (...) {
    }
}

} // namespace tolvik
