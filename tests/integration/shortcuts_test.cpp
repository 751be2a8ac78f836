// The archiver's shortcuts. Every link is read back twice: through the shell link object, and
// independently by lnkinfo (liblnk-utils) run on the Unix side of Wine.
#include "integration/shortcuts.h"

#include "common/fixtures.h"
#include "common/outside_profile.h"
#include "common/unix_links.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "places/folder_trust.h"
#include "places/installation.h"
#include "places/places.h"
#include "resources/resource.h"
#include "support/handles.h"
#include "system/windows_version.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

// ---- Running Unix programs from the Windows side ------------------------------------------

// Wine starts a Unix executable named in CreateProcessW, but hands back no process handle to
// wait on. The command therefore writes its output beside a marker: the output file appears
// (renamed into place) only once the program has ended.
constexpr DWORD kUnixCommandTimeoutMs = 60000;
constexpr DWORD kUnixPollMs = 20;

// One argument quoted for a command line, as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(std::wstring_view argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring FromUtf8(const std::string& bytes) {
    if (bytes.empty())
        return {};
    std::wstring wide(
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
}

struct UnixResult {
    bool ran = false;
    int exitStatus = -1;
    std::wstring output; // stdout and stderr together
};

// Runs a Unix program (absolute path) with arguments and waits for it to end.
UnixResult RunUnix(const std::vector<std::wstring>& commandLine) {
    UnixResult result;
    TempFolder folder(L"unix");
    const std::wstring outputFile = folder / L"output.txt";
    const std::wstring unixFolder = WineUnixPath(folder.Path());
    if (unixFolder.empty())
        return result;
    // The exit status goes on a last line of its own.
    std::wstring line = QuoteArgument(L"Z:\\bin\\sh") + L" -c " +
                        QuoteArgument(L"out=$1; shift; export LC_ALL=C.UTF-8; "
                                      L"\"$@\" >\"$out.part\" 2>&1 </dev/null; "
                                      L"echo \"exit status: $?\" >>\"$out.part\"; "
                                      L"mv -f \"$out.part\" \"$out\"") +
                        L" sh " + QuoteArgument(unixFolder + L"/output.txt");
    for (const std::wstring& argument : commandLine)
        line += L" " + QuoteArgument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return result;
    UniqueHandleKernel processHandle(process.hProcess);
    UniqueHandleKernel threadHandle(process.hThread);
    for (DWORD waited = 0; waited < kUnixCommandTimeoutMs && !PathExists(outputFile);
         waited += kUnixPollMs)
        Sleep(kUnixPollMs);
    if (!PathExists(outputFile))
        return result;
    std::wstring text = FromUtf8(ReadFileBytes(outputFile));
    const size_t status = text.rfind(L"exit status: ");
    if (status == std::wstring::npos)
        return result;
    result.ran = true;
    result.exitStatus = _wtoi(text.c_str() + status + 13);
    text.resize(status);
    result.output = std::move(text);
    return result;
}

// ---- Reading links back --------------------------------------------------------------------

struct LinkProperties {
    std::wstring target;
    std::wstring workingFolder;
    std::wstring description;
    std::wstring icon;
    int iconIndex = 0;
    std::wstring arguments;
    friend bool operator==(const LinkProperties&, const LinkProperties&) = default;
};

std::string Narrow(const std::wstring& text) {
    std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr,
                                                            0, nullptr, nullptr)),
                    '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()),
                        nullptr, nullptr);
    if (!out.empty())
        out.pop_back();
    return out;
}

void PrintTo(const LinkProperties& p, std::ostream* os) {
    *os << "{target \"" << Narrow(p.target) << "\", folder \"" << Narrow(p.workingFolder)
        << "\", description \"" << Narrow(p.description) << "\", icon \"" << Narrow(p.icon) << "\","
        << p.iconIndex << ", arguments \"" << Narrow(p.arguments) << "\"}";
}

// Through the shell link object; nullopt when the file cannot be loaded.
std::optional<LinkProperties> ReadLinkThroughShell(const std::wstring& link) {
    ComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid())))
        return std::nullopt;
    ComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())) ||
        FAILED(file->Load(link.c_str(), STGM_READ)))
        return std::nullopt;
    constexpr int kSize = 1024;
    auto read = [](auto call) {
        std::wstring text(kSize, L'\0');
        if (FAILED(call(text.data())))
            return std::wstring(L"<failed>");
        text.resize(wcsnlen(text.c_str(), kSize));
        return text;
    };
    LinkProperties p;
    p.target =
        read([&](wchar_t* b) { return shellLink->GetPath(b, kSize, nullptr, SLGP_RAWPATH); });
    p.workingFolder = read([&](wchar_t* b) { return shellLink->GetWorkingDirectory(b, kSize); });
    p.description = read([&](wchar_t* b) { return shellLink->GetDescription(b, kSize); });
    p.arguments = read([&](wchar_t* b) { return shellLink->GetArguments(b, kSize); });
    p.icon = read([&](wchar_t* b) { return shellLink->GetIconLocation(b, kSize, &p.iconIndex); });
    return p;
}

// Writes a link file the way any program may (the shell link object saving to a path), for the
// state before setup. True when it was saved.
bool SaveLinkForTest(const std::wstring& target, const std::wstring& link,
                     const std::wstring& workingFolder, const std::wstring& description,
                     const std::wstring& icon, const std::wstring& arguments) {
    ComPtr<IShellLinkW> shellLink;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid())) ||
        FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())))
        return false;
    shellLink->SetPath(target.c_str());
    shellLink->SetWorkingDirectory(workingFolder.c_str());
    shellLink->SetDescription(description.c_str());
    shellLink->SetIconLocation(icon.c_str(), 0);
    shellLink->SetArguments(arguments.c_str());
    return SUCCEEDED(file->Save(link.c_str(), TRUE));
}

// Through lnkinfo: the fields of its "Link information" section. nullopt when it did not run
// or failed.
std::optional<LinkProperties> ReadLinkThroughLnkinfo(const std::wstring& link) {
    const std::wstring unixLink = WineUnixPath(link);
    if (unixLink.empty())
        return std::nullopt;
    UnixResult run = RunUnix({L"/usr/bin/lnkinfo", unixLink});
    EXPECT_TRUE(run.ran) << "lnkinfo did not run";
    EXPECT_EQ(run.exitStatus, 0) << Narrow(run.output);
    if (!run.ran || run.exitStatus != 0)
        return std::nullopt;
    // Lines "\t<label>\t...\t: <value>"; the first occurrence of a label counts.
    std::map<std::wstring, std::wstring> fields;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find(L'\n', start);
        if (end == std::wstring::npos)
            end = run.output.size();
        std::wstring_view line(run.output.data() + start, end - start);
        start = end + 1;
        const size_t colon = line.find(L':');
        if (line.empty() || line[0] != L'\t' || colon == line.npos)
            continue;
        std::wstring_view label = line.substr(0, colon);
        while (!label.empty() && (label.front() == L'\t' || label.front() == L' '))
            label.remove_prefix(1);
        while (!label.empty() && (label.back() == L'\t' || label.back() == L' '))
            label.remove_suffix(1);
        std::wstring_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == L' ')
            value.remove_prefix(1);
        fields.emplace(std::wstring(label), std::wstring(value));
    }
    auto field = [&](const wchar_t* label) {
        auto found = fields.find(label);
        return found == fields.end() ? std::wstring() : found->second;
    };
    LinkProperties p;
    p.target = field(L"Local path");
    p.workingFolder = field(L"Working directory");
    p.description = field(L"Description");
    p.icon = field(L"Icon location");
    p.iconIndex = _wtoi(field(L"Icon index").c_str());
    p.arguments = field(L"Command line arguments");
    return p;
}

// The link file exists and both readers find exactly the expected properties in it.
void ExpectLink(const std::wstring& link, const LinkProperties& expected) {
    SCOPED_TRACE(Narrow(link));
    ASSERT_TRUE(PathExists(link));
    std::optional<LinkProperties> shell = ReadLinkThroughShell(link);
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(*shell, expected) << "as the shell reads it";
    std::optional<LinkProperties> info = ReadLinkThroughLnkinfo(link);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, expected) << "as lnkinfo reads it";
}

std::wstring KnownFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return {};
    return buffer;
}

// ---- Fixtures ------------------------------------------------------------------------------

// Files beside the running program (the installation folder) that exist for the scope: each
// one missing at the start is created, and deleted again at the end.
class InstallationFiles {
  public:
    explicit InstallationFiles(const std::vector<const wchar_t*>& names) {
        for (const wchar_t* name : names) {
            const std::wstring path = test::BinFile(name);
            if (!PathExists(path) && WriteFileText(path, L"stand-in"))
                created_.push_back(path);
            EXPECT_TRUE(PathExists(path));
        }
    }
    InstallationFiles(const InstallationFiles&) = delete;
    InstallationFiles& operator=(const InstallationFiles&) = delete;
    ~InstallationFiles() {
        for (const std::wstring& path : created_)
            DeleteFileW(path.c_str());
    }

  private:
    std::vector<std::wstring> created_;
};

// A shell folder made unknown for the scope: its "User Shell Folders" value is set to an empty
// path (SHGetFolderPathW then fails), or to the path given, and restored afterwards, or deleted
// when it was missing.
class UnknownShellFolder {
  public:
    UnknownShellFolder(HKEY root, std::wstring name, const std::wstring& path = L"")
        : root_(root), name_(std::move(name)) {
        existed_ = ReadValue(root_, kKey, name_, type_, data_);
        EXPECT_EQ(WriteValue(root_, kKey, name_, REG_EXPAND_SZ, path.c_str(),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    UnknownShellFolder(const UnknownShellFolder&) = delete;
    UnknownShellFolder& operator=(const UnknownShellFolder&) = delete;
    ~UnknownShellFolder() {
        if (existed_) {
            WriteValue(root_, kKey, name_, type_, data_.data(), static_cast<DWORD>(data_.size()));
            return;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, kKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name_.c_str());
            RegCloseKey(key);
        }
    }

  private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY root_;
    std::wstring name_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

SetupOptions Options(bool desktop, bool startMenu, bool programs) {
    SetupOptions options;
    options.Desktop = desktop;
    options.StartMenu = startMenu;
    options.Programs = programs;
    return options;
}

const SetupOptions kNothing = Options(false, false, false);

// The working folder of the all-users start menu link and program group: each user's shell
// expands it for the user who starts the link.
const std::wstring kAllUsersStart = L"%USERPROFILE%";
const SetupOptions kEverything = Options(true, true, true);

class ShortcutsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(com_.Initialized());
        ASSERT_TRUE(OpenInstallation(installed_));
        for (const std::wstring* folder : {&userDesktop_, &commonDesktop_, &userStartMenu_,
                                           &commonStartMenu_, &userPrograms_, &commonPrograms_})
            ASSERT_FALSE(folder->empty());
        RemoveOurShortcuts();
    }

    void TearDown() override {
        RemoveOurShortcuts();
        ResetVersionCachesForTests();
    }

    // Every place a shortcut of ours can be, as files and folders named by us alone.
    void RemoveOurShortcuts() {
        for (const std::wstring* folder :
             {&userDesktop_, &commonDesktop_, &userStartMenu_, &commonStartMenu_})
            DeleteTree(MakePath(*folder, ShortcutFileName));
        DeleteTree(UserGroup());
        DeleteTree(CommonGroup());
    }

    std::wstring UserGroup() const { return MakePath(userPrograms_, ProgramGroupName); }
    std::wstring CommonGroup() const { return MakePath(commonPrograms_, ProgramGroupName); }

    // The files in a folder (not its sub-folders), by name.
    static std::vector<std::wstring> FilesIn(const std::wstring& folder) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(MakePath(folder, L"*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Properties every shortcut to the archiver has.
    LinkProperties ArchiverLink(std::wstring workingFolder, std::wstring icon) const {
        return {target_, std::move(workingFolder), description_, std::move(icon), 0, L""};
    }
    // A document link of the group in folder: the user's start in the user's desktop folder,
    // those of all users in each user's own profile folder.
    LinkProperties DocumentLink(const wchar_t* file, const std::wstring& group) const {
        return {test::BinFile(file),
                group == CommonGroup() ? kAllUsersStart : userDesktop_,
                description_,
                L"",
                0,
                L""};
    }

    ComScope com_;
    Installation installed_;
    const std::wstring userDesktop_ = KnownFolder(CSIDL_DESKTOPDIRECTORY);
    const std::wstring commonDesktop_ = KnownFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    const std::wstring userStartMenu_ = KnownFolder(CSIDL_STARTMENU);
    const std::wstring commonStartMenu_ = KnownFolder(CSIDL_COMMON_STARTMENU);
    const std::wstring userPrograms_ = KnownFolder(CSIDL_PROGRAMS);
    const std::wstring commonPrograms_ = KnownFolder(CSIDL_COMMON_PROGRAMS);
    const std::wstring target_ = test::BinFile(L"Tolvik.exe");
    const std::wstring installation_ = [] {
        std::wstring folder = test::TestInstallation().ProgramPath();
        RemoveNameFromPath(folder);
        return folder;
    }();
    const std::wstring description_ = LookupString(IDS_TOLVIKDESC);
};

std::wstring LinkName(int id) {
    return std::wstring(LookupString(id)) + L".lnk";
}

// ---- Tests ---------------------------------------------------------------------------------

TEST(ShellFolder, KnownFolderIsFoundAndAnUnknownOneNamedSo) {
    std::wstring folder = L"old";
    EXPECT_TRUE(GetShellFolder(CSIDL_COMMON_PROGRAMS, folder));
    EXPECT_EQ(folder, KnownFolder(CSIDL_COMMON_PROGRAMS));
    folder = L"old";
    EXPECT_FALSE(GetShellFolder(0xEE, folder)); // no such CSIDL
    EXPECT_EQ(folder, L"unknown_folder");
}

TEST(LinkFileName, CharactersWindowsForbidsInNamesBecomeUnderscores) {
    struct Case {
        std::wstring_view text;
        std::wstring_view name;
    };
    const Case cases[] = {
        {L"Tolvik help", L"Tolvik help.lnk"},
        {L"Hilfe: \"Tolvik\" <neu>/alt?*|x", L"Hilfe_ _Tolvik_ _neu__alt___x.lnk"},
        {L"..\\..\\Evil", L"_.._Evil.lnk"},
        {L"...", L""},
        {L". x", L" x.lnk"},
        {L"Tab\there\x01", L"Tab_here_.lnk"},
        {L"Ž日本語 ✓ ünï", L"Ž日本語 ✓ ünï.lnk"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkFileNameFromText(c.text), c.name) << Narrow(std::wstring(c.text));
}

// The news item's target is a translated text: it is taken only as a plain document name beside
// the program, as the completion dialog takes it.
TEST(ProgramGroupItems, NewsTargetIsOnlyAPlainDocumentName) {
    struct Case {
        std::wstring_view newsFile;
        bool taken;
    };
    const Case cases[] = {
        {L"WhatsNew.txt", true},
        {L"Nyheter.HTML", true},
        {L"..\\WhatsNew.txt", false},
        {L"..\\..\\Windows\\System32\\cmd.exe", false},
        {L"C:\\Windows\\System32\\cmd.exe", false},
        {L"\\\\server\\share\\WhatsNew.txt", false},
        {L"sub\\WhatsNew.txt", false},
        {L"WhatsNew.txt:run.exe", false},
        {L"C:WhatsNew.txt", false},
        {L"Tolvik.exe", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.newsFile)));
        const ProgramGroupItems items =
            MakeProgramGroupItems(L"Help", L"Manual", L"News", c.newsFile);
        EXPECT_EQ(items[3].targetFile, c.taken ? std::wstring(c.newsFile) : std::wstring());
        EXPECT_EQ(items[2].targetFile, L"Zov.txt") << "the other items keep their targets";
    }
}

// The user's own desktop link is rewritten in place: setup sets the target, the description and
// the icon (an empty icon clears it), and keeps what it does not set (the working folder and the
// arguments).
TEST_F(ShortcutsTest, UsersLinkIsRewrittenInPlaceKeepingWhatSetupDoesNotSet) {
    const std::wstring link = MakePath(userDesktop_, ShortcutFileName);
    const std::wstring icon = test::BinFile(L"Uninstall.exe");
    ASSERT_TRUE(SaveLinkForTest(test::BinFile(L"zovext.dll"), link, L"C:\\users", L"First words",
                                L"", L"-a \"b c\""));

    UpdateShortcuts(installed_, Options(true, false, false), icon);
    ExpectLink(link, {target_, L"C:\\users", description_, icon, 0, L"-a \"b c\""});
    UpdateShortcuts(installed_, Options(true, false, false), L"");
    ExpectLink(link, {target_, L"C:\\users", description_, L"", 0, L"-a \"b c\""});
    EXPECT_FALSE(PathExists(MakePath(commonDesktop_, ShortcutFileName)));
}

// Each kind of shortcut alone, with and without an icon: made where it belongs with what it
// should hold, nothing of the other kinds made, and everything gone again when switched off.
TEST_F(ShortcutsTest, EachKindIsMadeOnlyWhenChosenAndRemovedWhenNot) {
    InstallationFiles files({L"Tolvik.chm", L"Zov.txt", L"WhatsNew.txt"});
    const std::wstring icon = test::BinFile(L"Uninstall.exe");
    const std::wstring desktopLink = MakePath(commonDesktop_, ShortcutFileName);
    const std::wstring startLink = MakePath(commonStartMenu_, ShortcutFileName);
    const std::vector<std::wstring> groupFiles = [] {
        std::vector<std::wstring> names{L"Tolvik.lnk", LinkName(IDS_TOLVIKHELP),
                                        LinkName(IDS_ZOVHELP), LinkName(IDS_WHATSNEW)};
        std::sort(names.begin(), names.end());
        return names;
    }();

    struct Case {
        const char* name;
        SetupOptions options;
    };
    const Case cases[] = {
        {"desktop", Options(true, false, false)},
        {"start menu", Options(false, true, false)},
        {"program groups", Options(false, false, true)},
    };
    for (const Case& c : cases) {
        for (const std::wstring& iconFile : {icon, std::wstring()}) {
            SCOPED_TRACE(std::string(c.name) + (iconFile.empty() ? ", no icon" : ", icon"));
            UpdateShortcuts(installed_, c.options, iconFile);

            // Links of all users start in each user's own profile folder, the desktop link in
            // none.
            if (c.options.Desktop)
                ExpectLink(desktopLink, ArchiverLink(L"", iconFile));
            else
                EXPECT_FALSE(PathExists(desktopLink));
            if (c.options.StartMenu)
                ExpectLink(startLink, ArchiverLink(kAllUsersStart, iconFile));
            else
                EXPECT_FALSE(PathExists(startLink));
            for (const std::wstring& group : {UserGroup(), CommonGroup()}) {
                if (!c.options.Programs) {
                    EXPECT_FALSE(PathExists(group));
                    continue;
                }
                EXPECT_EQ(FilesIn(group), groupFiles);
                ExpectLink(
                    MakePath(group, L"Tolvik.lnk"),
                    ArchiverLink(group == UserGroup() ? userDesktop_ : kAllUsersStart, iconFile));
                ExpectLink(MakePath(group, LinkName(IDS_TOLVIKHELP)),
                           DocumentLink(L"Tolvik.chm", group));
                ExpectLink(MakePath(group, LinkName(IDS_ZOVHELP)), DocumentLink(L"Zov.txt", group));
                ExpectLink(MakePath(group, LinkName(IDS_WHATSNEW)),
                           DocumentLink(LookupString(IDS_WHATSNEWNAME), group));
            }
            // The per-user places never get these shortcuts on this Windows.
            EXPECT_FALSE(PathExists(MakePath(userDesktop_, ShortcutFileName)));
            EXPECT_FALSE(PathExists(MakePath(userStartMenu_, ShortcutFileName)));

            UpdateShortcuts(installed_, kNothing, iconFile);
            EXPECT_FALSE(PathExists(desktopLink));
            EXPECT_FALSE(PathExists(startLink));
            EXPECT_FALSE(PathExists(UserGroup()));
            EXPECT_FALSE(PathExists(CommonGroup()));
            // The folders that held them are the system's and stay.
            for (const std::wstring* folder :
                 {&commonDesktop_, &commonStartMenu_, &userPrograms_, &commonPrograms_})
                EXPECT_TRUE(PathExists(*folder));
        }
    }
}

// Before and after states of the two desktop links.
TEST_F(ShortcutsTest, DesktopLinkOfTheUserIsUsedWhenItExistsElseTheAllUsersOne) {
    const std::wstring userLink = MakePath(userDesktop_, ShortcutFileName);
    const std::wstring commonLink = MakePath(commonDesktop_, ShortcutFileName);
    struct Case {
        const char* name;
        bool userBefore, commonBefore, desktop;
        bool userAfter, commonAfter;
        bool userRewritten; // the user's link now points to the archiver
    };
    const Case cases[] = {
        {"on, none yet", false, false, true, false, true, false},
        {"on, user's link", true, false, true, true, false, true},
        {"on, both", true, true, true, true, true, true},
        {"off, user's link only", true, false, false, false, false, false},
        {"off, all-users link only", false, true, false, false, false, false},
        // Only the link that would be written is removed.
        {"off, both", true, true, false, false, true, false},
    };
    const std::wstring oldTarget = test::BinFile(L"zovext.dll");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveOurShortcuts();
        if (c.userBefore) {
            ASSERT_TRUE(SaveLinkForTest(oldTarget, userLink, L"C:\\users", L"", L"", L"--keep"));
        }
        if (c.commonBefore) {
            ASSERT_TRUE(SaveLinkForTest(oldTarget, commonLink, L"", L"", L"", L""));
        }

        UpdateShortcuts(installed_, Options(c.desktop, false, false), L"");

        EXPECT_EQ(PathExists(userLink), c.userAfter);
        EXPECT_EQ(PathExists(commonLink), c.commonAfter);
        if (c.userRewritten) {
            // Rewritten in place: what this program does not set is kept.
            ExpectLink(userLink, {target_, L"C:\\users", description_, L"", 0, L"--keep"});
        }
        if (c.commonAfter && c.commonBefore && c.userBefore) {
            std::optional<LinkProperties> common = ReadLinkThroughShell(commonLink);
            ASSERT_TRUE(common.has_value());
            EXPECT_EQ(common->target, oldTarget); // not touched
        }
    }
}

// The start menu shortcut goes to the all-users start menu from version 6.0 on; Windows 11
// follows the same rule as Windows 10.
TEST_F(ShortcutsTest, StartMenuFolderFollowsTheWindowsVersion) {
    struct Case {
        const char* name;
        VersionOverride version;
        bool allUsers;
    };
    const Case cases[] = {
        {"5.1", {5, 1, 2600, std::nullopt}, false},
        {"5.2", {5, 2, 3790, std::nullopt}, false},
        {"6.0", {6, 0, 6000, std::nullopt}, true},
        {"10", {10, 0, 19045, L"Microsoft Windows 10 Pro"}, true},
        {"11", {10, 0, 22631, L"Microsoft Windows 11 Pro"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetVersionOverrideForTests(c.version);
        const std::wstring chosen =
            MakePath(c.allUsers ? commonStartMenu_ : userStartMenu_, ShortcutFileName);
        const std::wstring other =
            MakePath(c.allUsers ? userStartMenu_ : commonStartMenu_, ShortcutFileName);

        UpdateShortcuts(installed_, Options(false, true, false), L"");
        ExpectLink(chosen, ArchiverLink(c.allUsers ? kAllUsersStart : userDesktop_, L""));
        EXPECT_FALSE(PathExists(other));

        // Switched off, only the link of this version's place is removed.
        ASSERT_TRUE(SaveLinkForTest(target_, other, L"", L"", L"", L""));
        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_FALSE(PathExists(chosen));
        EXPECT_TRUE(PathExists(other));
        RemoveOurShortcuts();
    }
}

TEST_F(ShortcutsTest, GroupItemWhoseTargetIsMissingIsNotMade) {
    const std::wstring help = LinkName(IDS_TOLVIKHELP);
    const std::wstring manual = LinkName(IDS_ZOVHELP);
    const std::wstring news = LinkName(IDS_WHATSNEW);
    struct Case {
        std::vector<const wchar_t*> present;
        std::vector<std::wstring> links;
    };
    const Case cases[] = {
        {{L"Tolvik.chm", L"WhatsNew.txt"}, {L"Tolvik.lnk", help, news}},
        {{L"Zov.txt"}, {L"Tolvik.lnk", manual}},
        {{}, {L"Tolvik.lnk"}},
    };
    for (const wchar_t* name : {L"Tolvik.chm", L"Zov.txt", L"WhatsNew.txt"})
        ASSERT_FALSE(PathExists(test::BinFile(name))) << "stand-in left over";
    for (const Case& c : cases) {
        InstallationFiles files(c.present);
        std::vector<std::wstring> expected = c.links;
        std::sort(expected.begin(), expected.end());
        UpdateShortcuts(installed_, Options(false, false, true), L"");
        EXPECT_EQ(FilesIn(UserGroup()), expected);
        EXPECT_EQ(FilesIn(CommonGroup()), expected);
        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_FALSE(PathExists(UserGroup()));
    }
}

// A "Tolvik" folder that is already there in a Programs menu is the program group: with the
// program group chosen, the files directly in it are replaced by the links and its sub-folders
// stay; switched off, it goes with everything in it. Nothing beside it is ever touched.
TEST_F(ShortcutsTest, ExistingGroupFolderIsClearedOfFilesAndRemovedWhole) {
    InstallationFiles files({L"Tolvik.chm"});
    const std::wstring group = UserGroup();
    const std::wstring neighbour = MakePath(userPrograms_, L"Tolvik Extras");
    const std::wstring lookalikeFile = MakePath(userPrograms_, L"Tolvik.txt");
    ASSERT_TRUE(CreateDirectoryW(group.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(MakePath(group, L"Mine").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(neighbour.c_str(), nullptr));
    ScopeExit removeNeighbours([&] {
        DeleteTree(neighbour);
        DeleteTree(lookalikeFile);
    });
    ASSERT_TRUE(WriteFileText(MakePath(group, L"notes.txt"), L"user's"));
    ASSERT_TRUE(WriteFileText(MakePath(group, L"Old name.lnk"), L"old link"));
    ASSERT_TRUE(WriteFileText(MakePath(group, L"Mine\\keep.txt"), L"user's"));
    ASSERT_TRUE(WriteFileText(MakePath(neighbour, L"keep.txt"), L"user's"));
    ASSERT_TRUE(WriteFileText(lookalikeFile, L"user's"));

    UpdateShortcuts(installed_, Options(false, false, true), L"");
    std::vector<std::wstring> expected{L"Tolvik.lnk", LinkName(IDS_TOLVIKHELP)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(group), expected);
    EXPECT_TRUE(PathExists(MakePath(group, L"Mine\\keep.txt")));
    EXPECT_TRUE(PathExists(MakePath(neighbour, L"keep.txt")));
    EXPECT_TRUE(PathExists(lookalikeFile));

    UpdateShortcuts(installed_, kNothing, L"");
    EXPECT_FALSE(PathExists(group));
    EXPECT_TRUE(PathExists(MakePath(neighbour, L"keep.txt")));
    EXPECT_TRUE(PathExists(lookalikeFile));
    EXPECT_TRUE(PathExists(userPrograms_));
}

// A "Tolvik.lnk" on the user's desktop that is a link elsewhere is not the user's shortcut:
// nothing is written through it or deleted, and the all-users desktop gets the link. (Wine 8
// shows a Unix link to a file as a plain file, and a link to a folder as a reparse point: the
// link here leads to a folder.)
TEST_F(ShortcutsTest, UsersDesktopLinkThatLeadsElsewhereIsNeitherWrittenNorDeleted) {
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(WriteFileText(elsewhere / L"precious.txt", L"user's"));
    const std::wstring userLink = MakePath(userDesktop_, ShortcutFileName);
    const std::wstring commonLink = MakePath(commonDesktop_, ShortcutFileName);
    const std::wstring unixLink =
        WineUnixPath(userDesktop_) + L"/" + std::wstring(ShortcutFileName);
    UnixResult made = RunUnix({L"/bin/ln", L"-s", WineUnixPath(elsewhere.Path()), unixLink});
    ASSERT_TRUE(made.ran);
    ASSERT_EQ(made.exitStatus, 0) << Narrow(made.output);
    ScopeExit removeLink([&] { RunUnix({L"/bin/rm", L"-f", unixLink}); });
    ASSERT_NE(GetFileAttributesW(userLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    UpdateShortcuts(installed_, Options(true, false, false), L"");
    ExpectLink(commonLink, ArchiverLink(L"", L""));
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::vector<std::wstring>{L"precious.txt"});

    UpdateShortcuts(installed_, kNothing, L"");
    EXPECT_FALSE(PathExists(commonLink));
    EXPECT_TRUE(PathExists(userLink));
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::vector<std::wstring>{L"precious.txt"});
}

// A link (a Unix symbolic link, which Wine shows as a reparse point) in the group's place leads
// to a folder that is not ours: it is neither cleared, filled nor deleted.
TEST_F(ShortcutsTest, GroupFolderThatIsALinkElsewhereIsLeftAlone) {
    InstallationFiles files({L"Tolvik.chm"});
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(WriteFileText(elsewhere / L"precious.txt", L"user's"));
    const std::wstring group = UserGroup();
    const std::wstring unixGroup =
        WineUnixPath(userPrograms_) + L"/" + std::wstring(ProgramGroupName);
    UnixResult made = RunUnix({L"/bin/ln", L"-s", WineUnixPath(elsewhere.Path()), unixGroup});
    ASSERT_TRUE(made.ran);
    ASSERT_EQ(made.exitStatus, 0) << Narrow(made.output);
    ScopeExit removeLink([&] { RunUnix({L"/bin/rm", L"-f", unixGroup}); });
    ASSERT_NE(GetFileAttributesW(group.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    UpdateShortcuts(installed_, Options(false, false, true), L"");
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::vector<std::wstring>{L"precious.txt"});
    EXPECT_EQ(FilesIn(CommonGroup()).size(), 2u); // the other group is made as usual

    UpdateShortcuts(installed_, kNothing, L"");
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::vector<std::wstring>{L"precious.txt"});
    EXPECT_TRUE(PathExists(group));
    EXPECT_FALSE(PathExists(CommonGroup()));
}

// Names of group items come from translated texts: characters that cannot be in a file name
// are replaced, so each link lies in the group folder under a name derived from its text.
TEST_F(ShortcutsTest, TranslatedItemNamesWithOddCharactersStayInTheGroup) {
    InstallationFiles files({L"Tolvik.chm", L"Zov.txt", L"Nyheter.txt"});
    const ProgramGroupItems items = MakeProgramGroupItems(
        L"..\\..\\Hjälp: \"Tolvik\" <ny>/?*|", L"Руководство Zov 日本語 ✓", L"", L"Nyheter.txt");
    const std::wstring help = L"_.._Hjälp_ _Tolvik_ _ny_____.lnk";
    const std::wstring manual = L"Руководство Zov 日本語 ✓.lnk";

    UpdateShortcuts(installed_, Options(false, false, true), L"", items);
    for (const std::wstring& group : {UserGroup(), CommonGroup()}) {
        std::vector<std::wstring> expected{L"Tolvik.lnk", help, manual};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(group), expected); // an empty text gives no link
        ExpectLink(MakePath(group, help), DocumentLink(L"Tolvik.chm", group));
        ExpectLink(MakePath(group, manual), DocumentLink(L"Zov.txt", group));
    }
    // "..\..\" from a group folder would be the start menu.
    for (const std::wstring* folder :
         {&userPrograms_, &commonPrograms_, &userStartMenu_, &commonStartMenu_}) {
        for (const std::wstring& name : FilesIn(*folder))
            EXPECT_EQ(name.find(L"Hj"), std::wstring::npos) << Narrow(name);
    }

    UpdateShortcuts(installed_, kNothing, L"", items);
    EXPECT_FALSE(PathExists(UserGroup()));
    EXPECT_FALSE(PathExists(CommonGroup()));
}

// A group item whose target is not a plain name in the installation folder is not made, even
// when the file it names exists.
TEST_F(ShortcutsTest, GroupItemTargetsOutsideTheInstallationFolderAreNotMade) {
    InstallationFiles files({L"News.txt"});
    const std::wstring sub = test::BinFile(L"sub");
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ScopeExit removeSub([&] { DeleteTree(sub); });
    ASSERT_TRUE(WriteFileText(MakePath(sub, L"News.txt"), L"stand-in"));
    std::wstring parentFile = test::TestInstallation().ProgramPath();
    RemoveNameFromPath(parentFile);                 // the installation folder
    ReplaceName(parentFile, L"tolvik-outside.txt"); // beside it
    ASSERT_TRUE(WriteFileText(parentFile, L"not ours"));
    ScopeExit removeParentFile([&] { DeleteFileW(parentFile.c_str()); });

    const std::vector<ProgramGroupItem> items = {
        {L"Plain.lnk", L"News.txt", false},
        {L"Up.lnk", L"..\\tolvik-outside.txt", false},
        {L"Sub.lnk", L"sub\\News.txt", false},
        {L"Full.lnk", MakePath(sub, L"News.txt"), false},
    };
    UpdateShortcuts(installed_, Options(false, false, true), L"", items);
    for (const std::wstring& group : {UserGroup(), CommonGroup()}) {
        EXPECT_EQ(FilesIn(group), std::vector<std::wstring>{L"Plain.lnk"});
        ExpectLink(MakePath(group, L"Plain.lnk"), DocumentLink(L"News.txt", group));
    }
}

// Shell folders Windows cannot name are skipped: nothing is made or removed under the
// placeholder text, which would be a folder relative to the current directory.
TEST_F(ShortcutsTest, UnknownShellFoldersAreSkipped) {
    InstallationFiles files({L"Tolvik.chm"});
    TempFolder current(L"cwd");
    const std::wstring stray = current / L"unknown_folder";
    ASSERT_TRUE(CreateDirectoryW(stray.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((stray + L"\\Tolvik").c_str(), nullptr));
    ASSERT_TRUE(WriteFileText(stray + L"\\Tolvik\\user.txt", L"user's"));
    ASSERT_TRUE(WriteFileText(stray + L"\\Tolvik.lnk", L"user's"));
    CurrentDirGuard directory;
    ASSERT_TRUE(SetCurrentDirectoryW(current.Path().c_str()));
    auto strayIntact = [&] {
        EXPECT_TRUE(PathExists(stray + L"\\Tolvik\\user.txt"));
        EXPECT_TRUE(PathExists(stray + L"\\Tolvik.lnk"));
        EXPECT_EQ(FilesIn(stray + L"\\Tolvik").size(), 1u);
    };

    {
        SCOPED_TRACE("no user's desktop, Windows 10: the rest goes on, without working folder");
        UnknownShellFolder desktop(HKEY_CURRENT_USER, L"Desktop");
        std::wstring unknown;
        ASSERT_FALSE(GetShellFolder(CSIDL_DESKTOPDIRECTORY, unknown));
        ASSERT_EQ(unknown, L"unknown_folder");
        UpdateShortcuts(installed_, kEverything, L"");
        ExpectLink(MakePath(commonDesktop_, ShortcutFileName), ArchiverLink(L"", L""));
        ExpectLink(MakePath(commonStartMenu_, ShortcutFileName), ArchiverLink(kAllUsersStart, L""));
        ExpectLink(MakePath(CommonGroup(), LinkName(IDS_TOLVIKHELP)),
                   DocumentLink(L"Tolvik.chm", CommonGroup()));
        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_FALSE(PathExists(MakePath(commonDesktop_, ShortcutFileName)));
        EXPECT_FALSE(PathExists(UserGroup()));
        strayIntact();
    }
    {
        SCOPED_TRACE("no user's desktop before Windows Vista: nothing at all happens");
        SetVersionOverrideForTests({5, 1, 2600, std::nullopt});
        ASSERT_TRUE(CreateDirectoryW(CommonGroup().c_str(), nullptr));
        UnknownShellFolder desktop(HKEY_CURRENT_USER, L"Desktop");
        UpdateShortcuts(installed_, kEverything, L"");
        EXPECT_FALSE(PathExists(MakePath(commonDesktop_, ShortcutFileName)));
        EXPECT_FALSE(PathExists(MakePath(userStartMenu_, ShortcutFileName)));
        EXPECT_FALSE(PathExists(UserGroup()));
        EXPECT_TRUE(FilesIn(CommonGroup()).empty());
        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_TRUE(PathExists(CommonGroup()));
        ResetVersionCachesForTests();
        RemoveOurShortcuts();
        strayIntact();
    }
    {
        SCOPED_TRACE("no Programs folders and no all-users desktop");
        UnknownShellFolder programs(HKEY_CURRENT_USER, L"Programs");
        UnknownShellFolder commonPrograms(HKEY_LOCAL_MACHINE, L"Common Programs");
        UnknownShellFolder commonDesktop(HKEY_LOCAL_MACHINE, L"Common Desktop");
        std::wstring unknown;
        ASSERT_FALSE(GetShellFolder(CSIDL_PROGRAMS, unknown));
        ASSERT_FALSE(GetShellFolder(CSIDL_COMMON_PROGRAMS, unknown));
        ASSERT_FALSE(GetShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY, unknown));
        UpdateShortcuts(installed_, kEverything, L"");
        ExpectLink(MakePath(commonStartMenu_, ShortcutFileName), ArchiverLink(kAllUsersStart, L""));
        strayIntact();
        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_FALSE(PathExists(MakePath(commonStartMenu_, ShortcutFileName)));
        strayIntact();
    }
    EXPECT_FALSE(PathExists(UserGroup()));
    EXPECT_FALSE(PathExists(CommonGroup()));
}

// The links of all users show the caller's icon only when it lies in the installation folder; the
// user's own links keep the user's icon; no link ever shows one from another machine.
TEST_F(ShortcutsTest, AllUsersLinksShowOnlyAnIconFromTheInstallationFolder) {
    InstallationFiles files({L"Tolvik.chm"});
    TempFolder elsewhere(L"icon");
    const std::wstring own = test::BinFile(L"Uninstall.exe");
    const std::wstring users = elsewhere / L"mine.ico";
    ASSERT_TRUE(WriteFileText(users, L"icon"));
    struct Case {
        std::wstring icon;
        bool forAllUsers;
        bool forTheUser;
    };
    const Case cases[] = {
        {own, true, true},
        {users, false, true},
        {installation_ + L"\\..\\" + GetFileName(elsewhere.Path()) + L"\\mine.ico", false, true},
        {L"\\\\server\\share\\tolvik.ico", false, false},
        {L"\\\\?\\UNC\\server\\share\\tolvik.ico", false, false},
    };
    const std::pair<std::wstring, std::wstring> commonLinks[] = {
        {MakePath(commonDesktop_, ShortcutFileName), L""},
        {MakePath(commonStartMenu_, ShortcutFileName), kAllUsersStart},
        {MakePath(CommonGroup(), L"Tolvik.lnk"), kAllUsersStart}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.icon));
        UpdateShortcuts(installed_, kEverything, c.icon);
        for (const auto& [link, folder] : commonLinks)
            ExpectLink(link, ArchiverLink(folder, c.forAllUsers ? c.icon : L""));
        ExpectLink(MakePath(UserGroup(), L"Tolvik.lnk"),
                   ArchiverLink(userDesktop_, c.forTheUser ? c.icon : L""));
        UpdateShortcuts(installed_, kNothing, c.icon);
    }
}

// The links of all users never start in the folders of the user who ran setup nor in the
// installation folder: the desktop link has no working folder (one an earlier setup left in it is
// cleared), the start menu link and the program group's links start in "%USERPROFILE%", which
// names the profile of whoever starts them. The user's own group keeps the user's desktop folder.
TEST_F(ShortcutsTest, AllUsersLinksStartInTheStartingUsersOwnFolder) {
    InstallationFiles files({L"Tolvik.chm"});
    const std::wstring commonLink = MakePath(commonDesktop_, ShortcutFileName);
    const std::wstring startLink = MakePath(commonStartMenu_, ShortcutFileName);
    const std::wstring groupLink = MakePath(CommonGroup(), L"Tolvik.lnk");
    ASSERT_TRUE(CreateDirectoryW(CommonGroup().c_str(), nullptr));
    for (const std::wstring* link : {&commonLink, &startLink, &groupLink})
        ASSERT_TRUE(SaveLinkForTest(target_, *link, installation_, L"", L"", L""));

    UpdateShortcuts(installed_, kEverything, L"");
    ExpectLink(commonLink, ArchiverLink(L"", L""));
    ExpectLink(startLink, ArchiverLink(L"%USERPROFILE%", L""));
    ExpectLink(groupLink, ArchiverLink(L"%USERPROFILE%", L""));
    ExpectLink(MakePath(CommonGroup(), LinkName(IDS_TOLVIKHELP)),
               {test::BinFile(L"Tolvik.chm"), L"%USERPROFILE%", description_, L"", 0, L""});
    ExpectLink(MakePath(UserGroup(), L"Tolvik.lnk"), ArchiverLink(userDesktop_, L""));

    // What the shell makes of it for this user: the user's own profile folder.
    wchar_t expanded[MAX_PATH] = {};
    ASSERT_NE(ExpandEnvironmentStringsW(L"%USERPROFILE%", expanded, MAX_PATH), 0u);
    EXPECT_EQ(CompareNoCase(expanded, UserProfileFolder()), 0);
}

// The user's known folders wherever they point, one case a row. Where the folder is the user's
// (inside the profile, or redirected to a folder the user owns) the desktop rule holds there (the
// user's "Tolvik.lnk" is rewritten in place, no all-users one is made), the user's program group
// is made there, and both are removed again. Anywhere else (a folder the user does not own, the
// machine's folders, the installation folder or what holds it, a folder reached through a link)
// nothing there is written, cleared or deleted, and the all-users desktop link stands in. The
// installation keeps every file throughout.
TEST_F(ShortcutsTest, UsersKnownFoldersCountWhereTheyAreTheUsersAndAreLeftAloneElsewhere) {
    InstallationFiles files({L"Tolvik.chm"});
    TempFolder inProfile(L"known"); // the temporary folder lies in the profile
    test::DriveRootFolder outside(L"tolvik-known");
    ASSERT_FALSE(outside.Path().empty());
    const std::wstring programFiles = KnownFolder(CSIDL_PROGRAM_FILES) + L"\\tolvik-known-" +
                                      std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(programFiles.c_str(), nullptr));
    ScopeExit removeProgramFiles([&] { DeleteTree(programFiles); });
    std::wstring parent = installation_;
    RemoveNameFromPath(parent);
    ASSERT_TRUE(CreateDirectoryW((outside / L"real").c_str(), nullptr));
    UnixLink via(outside / L"real", outside / L"via");
    ASSERT_TRUE(via.Made());
    ASSERT_NE(GetFileAttributesW((outside / L"via").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    for (const wchar_t* folder : {L"mine", L"theirs", L"real\\Desktop", L"real\\Programs"})
        ASSERT_TRUE(CreateDirectoryW((outside / folder).c_str(), nullptr));
    for (const std::wstring& base :
         {inProfile.Path(), outside / L"mine", outside / L"theirs", programFiles}) {
        ASSERT_TRUE(CreateDirectoryW(MakePath(base, L"Desktop").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(MakePath(base, L"Programs").c_str(), nullptr));
    }

    struct Case {
        const char* name;
        std::wstring desktop;
        std::wstring programs;
        bool owned;    // the folders are stated to be the user's (else SYSTEM's)
        bool usersOwn; // the user's link and group are made and removed there
    };
    const Case cases[] = {
        {"inside the profile", inProfile / L"Desktop", inProfile / L"Programs", false, true},
        {"redirected to a folder the user owns", outside / L"mine\\Desktop",
         outside / L"mine\\Programs", true, true},
        {"redirected to a folder the user does not own", outside / L"theirs\\Desktop",
         outside / L"theirs\\Programs", false, false},
        {"under Program Files", programFiles + L"\\Desktop", programFiles + L"\\Programs", true,
         false},
        {"the installation folder's parent", parent, parent, true, false},
        {"the installation folder", installation_, installation_, true, false},
        {"reached through a link", outside / L"via\\Desktop", outside / L"via\\Programs", true,
         false},
    };
    const std::wstring commonLink = MakePath(commonDesktop_, ShortcutFileName);
    const std::wstring oldTarget = test::BinFile(L"zovext.dll");
    ScopeExit forget([] { SetFolderSecurityForTests(std::nullopt, std::nullopt); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring owner =
            c.owned ? test::OwnedByUserSddl() : std::wstring(L"O:SYD:P(A;OICI;FA;;;SY)");
        SetFolderSecurityForTests(test::ExactDrivePath(c.desktop) + L">" + owner + L"|" +
                                      test::ExactDrivePath(c.programs) + L">" + owner,
                                  std::nullopt);
        UnknownShellFolder desktop(HKEY_CURRENT_USER, L"Desktop", c.desktop);
        UnknownShellFolder programs(HKEY_CURRENT_USER, L"Programs", c.programs);
        std::wstring named;
        ASSERT_TRUE(GetShellFolder(CSIDL_DESKTOPDIRECTORY, named));
        ASSERT_EQ(CompareNoCase(named, c.desktop), 0);
        ASSERT_TRUE(GetShellFolder(CSIDL_PROGRAMS, named));
        ASSERT_EQ(CompareNoCase(named, c.programs), 0);

        // The user's own link, and a group folder holding a file of the user's.
        const std::wstring userLink = MakePath(c.desktop, ShortcutFileName);
        const std::wstring group = MakePath(c.programs, ProgramGroupName);
        ASSERT_TRUE(SaveLinkForTest(oldTarget, userLink, L"C:\\users", L"", L"", L"--keep"));
        ASSERT_TRUE(CreateDirectoryW(group.c_str(), nullptr));
        ASSERT_TRUE(WriteFileText(MakePath(group, L"notes.txt"), L"user's"));
        ScopeExit removePlanted([&] {
            DeleteTree(userLink);
            DeleteTree(group);
        });
        const std::string userLinkBefore = ReadFileBytes(userLink);
        const std::vector<std::wstring> installed = FilesIn(installation_);

        UpdateShortcuts(installed_, Options(true, false, true), L"");
        if (c.usersOwn) {
            ExpectLink(userLink, {target_, L"C:\\users", description_, L"", 0, L"--keep"});
            EXPECT_FALSE(PathExists(commonLink));
            std::vector<std::wstring> expected{L"Tolvik.lnk", LinkName(IDS_TOLVIKHELP)};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(FilesIn(group), expected);
            ExpectLink(MakePath(group, L"Tolvik.lnk"), ArchiverLink(c.desktop, L""));
        } else {
            EXPECT_EQ(ReadFileBytes(userLink), userLinkBefore);
            ExpectLink(commonLink, ArchiverLink(L"", L""));
            EXPECT_EQ(FilesIn(group), std::vector<std::wstring>{L"notes.txt"});
        }
        EXPECT_EQ(FilesIn(CommonGroup()).size(), 2u) << "the all-users group as usual";

        UpdateShortcuts(installed_, kNothing, L"");
        EXPECT_FALSE(PathExists(commonLink));
        EXPECT_FALSE(PathExists(CommonGroup()));
        if (c.usersOwn) {
            EXPECT_FALSE(PathExists(userLink));
            EXPECT_FALSE(PathExists(group));
        } else {
            EXPECT_EQ(ReadFileBytes(userLink), userLinkBefore);
            EXPECT_EQ(FilesIn(group), std::vector<std::wstring>{L"notes.txt"});
        }
        EXPECT_TRUE(PathExists(c.desktop));
        EXPECT_TRUE(PathExists(c.programs));
        EXPECT_EQ(FilesIn(installation_), installed);
    }
    // Through the link nothing reached the folder it leads to.
    EXPECT_TRUE(FilesIn(outside / L"real\\Desktop").empty());
    EXPECT_TRUE(FilesIn(outside / L"real\\Programs").empty());
}

// A "Tolvik.lnk" on the user's desktop that leads to a file elsewhere (Wine 8 shows a Unix link
// to a file as a plain file) is not the user's link: it is neither loaded, written through nor
// deleted, and the all-users desktop gets the link.
TEST_F(ShortcutsTest, UsersDesktopLinkToAFileElsewhereIsNeitherWrittenNorDeleted) {
    TempFolder elsewhere(L"own");
    const std::wstring precious = elsewhere / L"precious.lnk";
    ASSERT_TRUE(
        SaveLinkForTest(test::BinFile(L"zovext.dll"), precious, L"C:\\users", L"", L"", L""));
    const std::string before = ReadFileBytes(precious);
    const std::wstring userLink = MakePath(userDesktop_, ShortcutFileName);
    UnixLink link(precious, userLink);
    ASSERT_TRUE(link.Made());
    ASSERT_EQ(ReadFileBytes(userLink), before);

    UpdateShortcuts(installed_, Options(true, false, false), L"");
    ExpectLink(MakePath(commonDesktop_, ShortcutFileName), ArchiverLink(L"", L""));
    EXPECT_EQ(ReadFileBytes(precious), before);

    UpdateShortcuts(installed_, kNothing, L"");
    EXPECT_FALSE(PathExists(MakePath(commonDesktop_, ShortcutFileName)));
    EXPECT_EQ(ReadFileBytes(precious), before);
    EXPECT_TRUE(PathExists(userLink));
}

// A "Tolvik.lnk" on the user's desktop that is another name of a file elsewhere (a hard link) is
// not the user's link: writing it would change the other name's contents, wherever it lies. It is
// neither written nor deleted, and the all-users desktop gets the link.
TEST_F(ShortcutsTest, UsersDesktopLinkWithAnotherNameIsNeitherWrittenNorDeleted) {
    TempFolder elsewhere(L"own");
    const std::wstring precious = elsewhere / L"precious.dat";
    ASSERT_TRUE(WriteFileText(precious, L"a system file's contents"));
    const std::string before = ReadFileBytes(precious);
    const std::wstring userLink = MakePath(userDesktop_, ShortcutFileName);
    ASSERT_TRUE(CreateHardLinkW(userLink.c_str(), precious.c_str(), nullptr));
    ScopeExit removeLink([&] { DeleteFileW(userLink.c_str()); });

    UpdateShortcuts(installed_, Options(true, false, false), L"");
    EXPECT_EQ(ReadFileBytes(precious), before);
    EXPECT_EQ(ReadFileBytes(userLink), before);
    ExpectLink(MakePath(commonDesktop_, ShortcutFileName), ArchiverLink(L"", L""));

    UpdateShortcuts(installed_, kNothing, L"");
    EXPECT_EQ(ReadFileBytes(precious), before);
    EXPECT_TRUE(PathExists(userLink));
    EXPECT_FALSE(PathExists(MakePath(commonDesktop_, ShortcutFileName)));
}

} // namespace
