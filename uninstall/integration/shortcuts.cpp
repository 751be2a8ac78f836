#include "integration/shortcuts.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "places/places.h"
#include "localization/strings.h"
#include "resources/resource.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/com.h"
#include "system/windows_version.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tolvik {

namespace {

// From this version on the start menu shortcut goes to the all-users start menu, and a missing
// desktop folder no longer stops the whole update.
constexpr DWORD kVistaVersion = 0x0600;

bool IsForbiddenNameChar(wchar_t c) noexcept {
    return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
}

// A path on another machine ("\\server\share\...", "\\?\UNC\..."): every Explorer that shows a
// link with such an icon would contact that server.
bool IsNetworkPath(std::wstring_view path) noexcept {
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return true;
    return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
           !path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\.\\");
}

// A file below folder, reached by plain names only (no "..", no stream, no wildcard).
bool IsFileInFolder(std::wstring_view path, std::wstring_view folder) {
    if (!IsFullPath(path) || IsNetworkPath(path) || !IsSameOrBelow(path, folder))
        return false;
    std::wstring_view rest = path.substr(std::min(path.size(), folder.size()));
    while (!rest.empty() && IsPathSeparator(rest.front()))
        rest.remove_prefix(1);
    if (rest.empty())
        return false;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !IsPathSeparator(rest[end]))
            ++end;
        if (!IsPlainName(rest.substr(0, end)))
            return false;
        rest.remove_prefix(std::min(rest.size(), end + 1));
    }
    return true;
}

// The working folder of the links of all users: each user's shell expands it for that user when
// the link is started, so the archiver starts in the starting user's own profile folder, never in
// the folders of the user who ran setup nor in the installation folder.
constexpr const wchar_t* kAllUsersWorkingFolder = L"%USERPROFILE%";

// What a link holds besides its target.
struct LinkContents {
    std::wstring target; // the archiver's executable
    // Set into the link; nullopt: left as an existing link has it; empty: none.
    std::optional<std::wstring> workingFolder;
    std::wstring description;
    std::wstring icon; // empty: the target's own icon
};

// Gives contents (the bytes of a shell link file, empty for none) the properties given, keeping
// those not set here as the old contents had them (a working folder of nullopt among them). False
// when the shell link object fails.
bool BuildLinkFile(std::string& contents, const std::wstring& target,
                   const std::optional<std::wstring>& workingFolder,
                   const std::wstring& description, const std::wstring& icon,
                   const std::wstring& arguments) {
    ComPtr<IShellLinkW> shellLink;
    if (!UseCom() ||
        FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid())) ||
        !shellLink)
        return false;
    ComPtr<IPersistStream> persist;
    if (FAILED(shellLink->QueryInterface(IID_IPersistStream, persist.PutVoid())) || !persist)
        return false;
    if (!contents.empty()) {
        // Keeps what an existing link holds; a file that is no link is simply replaced.
        ComPtr<IStream> old;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, old.Put())) && old &&
            SUCCEEDED(old->Write(contents.data(), static_cast<ULONG>(contents.size()), nullptr))) {
            LARGE_INTEGER start{};
            if (SUCCEEDED(old->Seek(start, STREAM_SEEK_SET, nullptr)))
                (void)persist->Load(old.Get());
        }
    }
    shellLink->SetPath(target.c_str());
    if (!description.empty())
        shellLink->SetDescription(description.c_str());
    shellLink->SetIconLocation(icon.c_str(), 0);
    if (!arguments.empty())
        shellLink->SetArguments(arguments.c_str());
    if (workingFolder)
        shellLink->SetWorkingDirectory(workingFolder->c_str());
    ComPtr<IStream> made;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, made.Put())) || !made ||
        FAILED(persist->Save(made.Get(), TRUE)))
        return false;
    STATSTG status{};
    HGLOBAL memory = nullptr;
    if (FAILED(made->Stat(&status, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(made.Get(), &memory)) || status.cbSize.QuadPart == 0 ||
        status.cbSize.QuadPart > GlobalSize(memory))
        return false;
    const void* bytes = GlobalLock(memory);
    if (!bytes)
        return false;
    contents.assign(static_cast<const char*>(bytes),
                    static_cast<std::size_t>(status.cbSize.QuadPart));
    GlobalUnlock(memory);
    return true;
}

// Writes the link file at place through RewritePlaceFile: the bytes are made in memory and
// written through the checked handle, never saved by the shell link object to a path.
bool WriteShortcut(const Place& place, const LinkContents& contents, const std::wstring& icon) {
    return RewritePlaceFile(place, [&](std::string& bytes) {
        return BuildLinkFile(bytes, contents.target, contents.workingFolder, contents.description,
                             icon, std::wstring());
    });
}

// Makes or removes one program group folder and its items.
void UpdateProgramGroup(const Installation& installation, const Place& group, bool create,
                        std::span<const ProgramGroupItem> items, const LinkContents& contents) {
    if (!create) {
        (void)DeletePlaceTree(group, installation);
        return;
    }
    // Links of an earlier setup under other names must not remain beside the new ones; a link
    // in the group's place leads elsewhere, and nothing there is ours to clear or fill.
    DeleteFilesInPlace(group, installation);
    if (!CreatePlaceFolder(group, installation))
        return;
    for (const ProgramGroupItem& item : items) {
        // The target must lie in the installation folder itself.
        if (item.linkFile.empty() || !IsPlainName(item.targetFile))
            continue;
        std::wstring target = contents.target;
        ReplaceName(target, item.targetFile);
        if (!FileExists(target))
            continue;
        LinkContents itemContents = contents;
        itemContents.target = std::move(target);
        (void)WriteShortcut(PlaceBelow(group, item.linkFile), itemContents,
                            item.withIcon ? contents.icon : std::wstring());
    }
}

// A place of the current user: a known folder that is the user's (UserKnownFolderPlace), and a
// name in it.
bool UserKnownPlace(const Installation& installation, int csidl, std::wstring_view relative,
                    Place& out) {
    std::wstring folder;
    return GetShellFolder(csidl, folder) &&
           UserKnownFolderPlace(folder, installation, relative, out);
}

void UpdateAllShortcuts(const Installation& installation, const SetupOptions& options,
                        const std::wstring& iconFile,
                        std::span<const ProgramGroupItem> groupItems) {
    if (!IntegrationAllowed() || !installation.Valid())
        return;
    // The user's own links may show the user's icon, the links of all users only one that the
    // installation brings; neither ever one from another machine.
    LinkContents user;
    user.target = installation.File(ArchiverExeName);
    user.description = LookupString(IDS_TOLVIKDESC);
    user.icon = IsNetworkPath(iconFile) ? std::wstring() : iconFile;
    LinkContents common = user;
    common.icon = IsFileInFolder(iconFile, installation.folder) ? iconFile : std::wstring();
    // The links of all users start in each user's own profile folder, never in the folders of
    // the user who ran setup; the all-users desktop link has no working folder at all (one an
    // earlier setup left in it is cleared).
    common.workingFolder = kAllUsersWorkingFolder;
    LinkContents commonDesktop = common;
    commonDesktop.workingFolder = std::wstring();
    const DWORD version = GetWindowsVersion();

    // Desktop: the user's own link when there is one (a plain file, not a link that leads
    // elsewhere), else the all-users link. The desktop link of the user gets no working folder:
    // the one it has stays.
    std::wstring userDesktop;
    const bool userDesktopFound = GetShellFolder(CSIDL_DESKTOPDIRECTORY, userDesktop);
    if (!userDesktopFound && version < kVistaVersion)
        return;
    Place desktopLink;
    const LinkContents* desktopContents = &user;
    if (!(UserKnownPlace(installation, CSIDL_DESKTOPDIRECTORY, ShortcutFileName, desktopLink) &&
          PlaceIsFile(desktopLink))) {
        desktopContents = &commonDesktop;
        if (!AllUsersPlace(CSIDL_COMMON_DESKTOPDIRECTORY, ShortcutFileName, desktopLink))
            desktopLink = {};
    }
    if (!desktopLink.root.empty()) {
        if (options.Desktop)
            (void)WriteShortcut(desktopLink, *desktopContents, desktopContents->icon);
        else
            (void)DeletePlaceFile(desktopLink);
    }

    // Start menu: the all-users one from Windows Vista on. The user's other links start in the
    // user's desktop folder.
    if (userDesktopFound)
        user.workingFolder = userDesktop;
    Place startMenuLink;
    const bool commonStartMenu = version >= kVistaVersion;
    if (commonStartMenu
            ? AllUsersPlace(CSIDL_COMMON_STARTMENU, ShortcutFileName, startMenuLink)
            : UserKnownPlace(installation, CSIDL_STARTMENU, ShortcutFileName, startMenuLink)) {
        const LinkContents& contents = commonStartMenu ? common : user;
        if (options.StartMenu)
            (void)WriteShortcut(startMenuLink, contents, contents.icon);
        else
            (void)DeletePlaceFile(startMenuLink);
    }

    // Program groups: the user's, then the all-users one.
    Place group;
    if (UserKnownPlace(installation, CSIDL_PROGRAMS, ProgramGroupName, group))
        UpdateProgramGroup(installation, group, options.Programs, groupItems, user);
    if (AllUsersPlace(CSIDL_COMMON_PROGRAMS, ProgramGroupName, group))
        UpdateProgramGroup(installation, group, options.Programs, groupItems, common);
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

void UpdateShortcuts(const Installation& installation, const SetupOptions& options,
                     const std::wstring& iconFile) {
    try {
        const ProgramGroupItems items = DefaultProgramGroupItems();
        UpdateAllShortcuts(installation, options, iconFile, items);
    } catch (...) {
    }
}

void UpdateShortcuts(const Installation& installation, const SetupOptions& options,
                     const std::wstring& iconFile, std::span<const ProgramGroupItem> groupItems) {
    try {
        UpdateAllShortcuts(installation, options, iconFile, groupItems);
    } catch (...) {
    }
}

} // namespace tolvik
