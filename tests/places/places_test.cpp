// Every change to the file system: only from a trusted folder, never through a link, only what it
// means to change.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/outside_profile.h"
#include "common/unix_links.h"
#include "files/paths.h"
#include "places/folder_trust.h"
#include "places/installation.h"
#include "places/places.h"
#include "common/removal_fixtures.h"
#include "support/handles.h"

namespace tolvik {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempFolder;
using test::Trustees;
using test::UnixLink;
using test::WriteFileBytes;

// Every file below folder with its contents, and every folder (with the contents "<folder>").
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder,
                                             const std::wstring& prefix = L"") {
    // Keys are paths relative to the first folder, built by passing prefix + name + "\" down the
    // recursion. Each value is a file's bytes or the marker "<folder>". A folder "Sub" holding
    // c.txt with "c" gives {"Sub": "<folder>", "Sub\c.txt": "c"}. A folder that cannot be listed
    // gives an empty map.
    std::map<std::wstring, std::string> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const std::wstring name = data.cFileName;
        // Skipping the self and parent entries keeps the recursion from looping on the same folder
        // or climbing out of it.
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries[prefix + name] = "<folder>";
            // Every key from the sub-snapshot begins with prefix + name + "\", so none can clash
            // with a key already here and merge moves all of them.
            entries.merge(Snapshot(path, prefix + name + L"\\"));
        } else {
            // The file is read through the same prefix, so "twin." is read as itself and not as
            // its twin "twin".
            entries[prefix + name] = ReadFileBytes(L"\\\\?\\" + path);
        }
    } while (FindNextFileW(find, &data));
    // The loop ends when FindNextFileW finds no further entry, and only then is the search handle
    // closed.
    FindClose(find);
    return entries;
}

using Tree = std::map<std::wstring, std::string>;

// For traces: the text with every character outside ASCII as "?".
std::string Ascii(std::wstring_view text) {
    // Trace messages in the tests are narrow strings. Each UTF-16 unit at or above 0x80 becomes
    // one '?', so a surrogate pair shows as two.
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Converts character by character with towupper, making a path that differs from the profile only
// in case.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// The installation of this test executable: the folder no operation may take.
Installation ThisInstallation() {
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that returns
    // a value. A failure is still recorded and the caller gets whatever the installation holds.
    Installation installation;
    EXPECT_TRUE(OpenInstallation(installation));
    return installation;
}

// ---- The kinds of place ----------------------------------------------------------------------

TEST(Places, EntryNamesAreOneEntryOfTheirFolderAndKeptAsTheyAre) {
    // Each pair is a name and whether IsEntryName must accept it as a single entry of one folder.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"Tolvik.lnk", true}, {L"_.._Help.lnk", true}, // ".." inside a name is one entry
        {L"readme.", true},                             // exact forms keep a trailing dot or space
        {L"notes ", true},     {L"  lead", true},        {L"", false},
        {L".", false},         {L"..", false},           {L"...", false},
        {L".. ", false},       {L"a\\b", false},         {L"a/b", false},
        {L"C:", false},        {L"a.txt:stream", false}, {L"*.lnk", false},
        {L"a?", false},        {L"a\x01", false},        {L"a|b", false},
    };
    // Streaming the name makes a failing case say which name it was.
    for (const auto& [name, entry] : cases)
        EXPECT_EQ(IsEntryName(name), entry) << Ascii(name);
}

// Any process of the user can set USERPROFILE for the elevated program it starts: the profile
// must not follow it. The decoy is a profile-like folder outside the profile, beside it.
TEST(Places, TheProfileComesFromTheTokenAndUserPlacesLieStrictlyInsideIt) {
    // The profile must be a full path with no trailing backslash, because every case below is
    // built as profile + "\...".
    const std::wstring profile = UserProfileFolder();
    ASSERT_TRUE(IsFullPath(profile));
    ASSERT_NE(profile.back(), L'\\');
    std::wstring parent = profile;
    RemoveNameFromPath(parent);
    // The process ID keeps the decoy name apart from that of another test run at the same time.
    const std::wstring decoy = parent + L"\\decoy-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(decoy.c_str(), nullptr));
    // The scope guard removes the decoy even when a later ASSERT returns early.
    const ScopeExit removeDecoy([&]() noexcept { test::DeleteTree(decoy); });
    ASSERT_TRUE(CreateDirectoryW((decoy + L"\\Desktop").c_str(), nullptr));
    test::EnvironmentGuard userProfile(L"USERPROFILE", decoy.c_str());
    wchar_t seen[MAX_PATH] = {};
    // GetEnvironmentVariableW returns the length without the terminator when the value fits.
    // Checking it and the text proves the override is in effect before UserProfileFolder is asked
    // again.
    ASSERT_EQ(GetEnvironmentVariableW(L"USERPROFILE", seen, MAX_PATH), decoy.size());
    ASSERT_EQ(std::wstring(seen), decoy);

    // Called after USERPROFILE points at the decoy, so an equal result shows the profile does not
    // come from the variable.
    EXPECT_EQ(UserProfileFolder(), profile) << "the profile follows USERPROFILE";
    // relative is only compared when inside is true; for outside paths the place must stay at its
    // sentinel.
    struct Case {
        std::wstring path;
        bool inside;
        const wchar_t* relative;
    };
    // Forward slashes and a trailing separator come back as plain backslashed relatives, and an
    // upper-cased profile still matches. The profile itself, a neighbour sharing its prefix, the
    // decoy, dot segments, wildcards, streams, other drives, relative paths and the empty path are
    // all refused.
    const Case cases[] = {
        {profile + L"\\Desktop\\Tolvik.lnk", true, L"Desktop\\Tolvik.lnk"},
        {profile + L"/AppData/Roaming/Tolvik/", true, L"AppData\\Roaming\\Tolvik"},
        {Upper(profile) + L"\\Temp", true, L"Temp"},
        {profile, false, L""},
        {profile + L"\\", false, L""},
        {profile + L"x\\Desktop", false, L""}, // a neighbour whose name only begins the same
        {decoy + L"\\Desktop\\Tolvik.lnk", false, L""}, // where USERPROFILE points
        {decoy + L"\\Desktop", false, L""},
        {profile + L"\\..\\Public\\Desktop", false, L""},
        {profile + L"\\Desktop\\.\\Tolvik.lnk", false, L""},
        {profile + L"\\Desktop\\*.lnk", false, L""},
        {profile + L"\\Desktop\\a.lnk:stream", false, L""},
        {L"C:\\Program Files\\Tolvik", false, L""},
        {L"Desktop\\Tolvik.lnk", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Ascii(c.path));
        // The sentinel "unchanged" in both fields shows that a refused path leaves the
        // out-parameter untouched.
        Place place{L"unchanged", L"unchanged"};
        // ASSERT stops at the first wrong verdict, so the field checks below never run on a place
        // that should not have been filled.
        ASSERT_EQ(UserPlace(c.path, place), c.inside);
        EXPECT_EQ(place.root, c.inside ? profile : L"unchanged");
        EXPECT_EQ(place.relative, c.inside ? c.relative : L"unchanged");
    }
}

// Cloud files and deduplicated files are what their names say; links, junctions and every tag not
// known here may lead elsewhere.
TEST(Places, OnlyReparseTagsThatKeepTheNameAreTakenAsPlainEntries) {
    // Each tag comes with whether ReparseTagKeepsName must accept it and a label naming the case
    // in failures.
    const struct {
        DWORD tag;
        bool keeps;
        const char* name;
    } cases[] = {
        {0x9000001A, true, "cloud"},
        {0x9000101A, true, "cloud 1"},
        {0x9000F01A, true, "cloud F"},
        {0x80000013, true, "deduplication"},
        {0xA0000003, false, "junction (mount point)"},
        {0xA000000C, false, "symbolic link"},
        {0x8000001B, false, "app execution alias"},
        {0x80000018, false, "container layer"},
        {0x9000001B, false, "a neighbour of the cloud tag"},
        {0x9001001A, false, "the cloud tag with other bits"},
        {0, false, "no tag"},
    };
    // The cloud cases vary only bits inside the tag, while the "neighbour" and "other bits" cases
    // differ elsewhere, so the check must look at more than the low bits.
    for (const auto& c : cases)
        EXPECT_EQ(ReparseTagKeepsName(c.tag), c.keeps) << c.name;
}

// A known folder of the user outside the profile (redirected to another drive) is the user's only
// while the user owns it, as the folder itself says: judged when the place is named, and again by
// every operation through the handle that holds the folder. Folders of the machine, the
// installation and what holds it, and paths that are no plain names never count, whoever owns them.
TEST(Places, AKnownFolderOutsideTheProfileIsTheUsersWhileTheUserOwnsIt) {
    // The installation is passed to every call so that its folder, and the folders holding it, can
    // be excluded.
    const Installation installation = ThisInstallation();
    // A folder at a drive root, outside the profile, standing for a known folder redirected to
    // another drive.
    test::DriveRootFolder redirected(L"tolvik-places");
    ASSERT_FALSE(redirected.Path().empty());
    const std::wstring desktop = redirected / L"Desktop";
    ASSERT_TRUE(CreateDirectoryW(desktop.c_str(), nullptr));
    // Each string pairs the folder's exact path with an SDDL descriptor after ">".
    // SetFolderSecurityForTests is given these to state who owns the folder: the user here, and
    // SYSTEM (O:SY) or Administrators (O:BA) in the next two.
    const std::wstring mine = test::ExactDrivePath(desktop) + L">" + test::OwnedByUserSddl();
    const std::wstring systems = test::ExactDrivePath(desktop) + L">O:SYD:P(A;OICI;FA;;;SY)";
    const std::wstring admins = test::ExactDrivePath(desktop) + L">O:BAD:P(A;OICI;FA;;;BA)";
    // Resets both stated values to nullopt when the test ends, however it ends, so no later test
    // inherits a stated owner.
    ScopeExit forget([] { SetFolderSecurityForTests(std::nullopt, std::nullopt); });

    // Neither SYSTEM nor Administrators is the user, so both are refused and the sentinel root
    // stays.
    for (const std::wstring& other : {systems, admins}) {
        SetFolderSecurityForTests(other, std::nullopt);
        Place place{L"unchanged", L"unchanged"};
        EXPECT_FALSE(UserKnownFolderPlace(desktop, installation, L"Tolvik.lnk", place));
        EXPECT_EQ(place.root, L"unchanged");
    }

    SetFolderSecurityForTests(mine, std::nullopt);
    Place place;
    // The trailing backslash is accepted here, but the root comes back without it, equal to
    // desktop.
    ASSERT_TRUE(UserKnownFolderPlace(desktop + L"\\", installation, L"Tolvik.lnk", place));
    EXPECT_EQ(place.root, desktop);
    EXPECT_EQ(place.relative, L"Tolvik.lnk");
    EXPECT_TRUE(place.rootOwnedByUser);
    // PlaceBelow carries the root's ownership flag to the place it makes.
    EXPECT_TRUE(PlaceBelow(Place{desktop, L"", true}, L"x").rootOwnedByUser);
    ASSERT_TRUE(WritePlaceFile(place, "link"));
    EXPECT_TRUE(PlaceIsFile(place));
    // An empty relative would name the known folder itself, and "..\x.lnk" would leave it; both
    // are refused.
    EXPECT_FALSE(UserKnownFolderPlace(desktop, installation, L"", place)) << "never the folder";
    EXPECT_FALSE(UserKnownFolderPlace(desktop, installation, L"..\\x.lnk", place));

    // Given to another owner meanwhile: nothing is read, written or deleted there any more.
    SetFolderSecurityForTests(systems, std::nullopt);
    // The owner is now SYSTEM, so every operation must check again through its handle. Reading,
    // writing, deleting and removing all fail, and the file keeps "link".
    EXPECT_FALSE(PlaceIsFile(place));
    EXPECT_FALSE(WritePlaceFile(place, "other"));
    EXPECT_FALSE(DeletePlaceFile(place));
    EXPECT_EQ(RemovePlaceEntry(place), Removal::Refused);
    EXPECT_EQ(ReadFileBytes(desktop + L"\\Tolvik.lnk"), "link");
    SetFolderSecurityForTests(mine, std::nullopt);
    // Even while owned, the known folder itself, named by an empty relative, is never deleted as a
    // tree.
    EXPECT_FALSE(DeletePlaceTree(Place{desktop, L"", true}, installation)) << "never the folder";
    // With ownership stated as the user's again, the same delete succeeds and only the file goes.
    EXPECT_TRUE(DeletePlaceFile(place));
    EXPECT_FALSE(PathExists(desktop + L"\\Tolvik.lnk"));
    EXPECT_TRUE(PathExists(desktop));

    // Never the user's, owned or not (these need not exist: the path decides).
    auto known = [](int csidl) {
        wchar_t buffer[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
        return std::wstring(buffer);
    };
    std::wstring installationFolder = installation.folder;
    std::wstring above = installationFolder;
    // Cuts the last component, so the installation folder X:\a\b gives X:\a, the folder holding
    // it.
    above.resize(above.find_last_of(L'\\'));
    const std::wstring never[] = {
        known(CSIDL_WINDOWS) + L"\\Temp\\Desktop",
        known(CSIDL_PROGRAM_FILES) + L"\\Desktop",
        known(CSIDL_PROGRAM_FILESX86) + L"\\Desktop",
        known(CSIDL_COMMON_APPDATA) + L"\\Desktop",
        installationFolder,
        above,
        redirected / L"Desktop\\..\\Desktop",
        redirected / L"Desk*",
        L"Desktop",
        L"",
    };
    // Every full path in the list is stated as owned by the user, joined with "|". Any refusal
    // below therefore comes from the path alone, not from ownership.
    std::wstring stated = mine;
    for (const std::wstring& folder : never)
        if (!folder.empty() && IsFullPath(folder))
            stated += L"|" + test::ExactDrivePath(folder) + L">" + test::OwnedByUserSddl();
    SetFolderSecurityForTests(stated, std::nullopt);
    for (const std::wstring& folder : never) {
        // The sentinel again shows that a refusal writes nothing into the place.
        Place unchanged{L"unchanged", L"unchanged"};
        EXPECT_FALSE(UserKnownFolderPlace(folder, installation, L"Tolvik.lnk", unchanged))
            << Ascii(folder);
        EXPECT_EQ(unchanged.root, L"unchanged");
    }
}

// All-users places start only in the three all-users known folders; installation entries in the
// installation's exact folder.
TEST(Places, AllUsersAndInstallationPlacesStartWhereTheyBelong) {
    wchar_t common[MAX_PATH] = {};
    // Flags 0 asks for the current path; it is what AllUsersPlace must return as root.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, common), S_OK);
    Place place;
    // The relative is kept as given, with its separator, below the all-users folder.
    ASSERT_TRUE(AllUsersPlace(CSIDL_COMMON_PROGRAMS, L"Tolvik\\Help.lnk", place));
    EXPECT_EQ(place.root, common);
    EXPECT_EQ(place.relative, L"Tolvik\\Help.lnk");
    // The per-user, Windows, system and program folders are all refused as all-users roots,
    // whatever they hold.
    for (const int csidl : {CSIDL_PROGRAMS, CSIDL_DESKTOPDIRECTORY, CSIDL_APPDATA, CSIDL_WINDOWS,
                            CSIDL_SYSTEM, CSIDL_PROGRAM_FILES}) {
        Place unchanged{L"unchanged", L"unchanged"};
        EXPECT_FALSE(AllUsersPlace(csidl, L"Tolvik", unchanged)) << csidl;
        EXPECT_EQ(unchanged.root, L"unchanged");
    }
    // Even an all-users folder refuses a relative that climbs out of it.
    EXPECT_FALSE(AllUsersPlace(CSIDL_COMMON_DESKTOPDIRECTORY, L"..\\x.lnk", place));

    TempFolder folder(L"inst");
    Installation installation;
    // Only the uninstaller's path is given; the file itself is never written here.
    ASSERT_TRUE(OpenInstallationOf(folder / L"Uninstall.exe", installation));
    ASSERT_TRUE(InstallationPlace(installation, L"Formats/zov.fmt", place));
    // exactFolder ends in a backslash while the root does not, hence the appended "\".
    EXPECT_EQ(place.root + L"\\", installation.exactFolder);
    // The forward slash comes back as a backslash in the stored relative.
    EXPECT_EQ(place.relative, L"Formats\\zov.fmt");
    EXPECT_EQ(ExactPlacePath(place), installation.exactFolder + L"Formats\\zov.fmt");
    ASSERT_TRUE(InstallationPlace(installation, L"", place));
    // An empty relative names the installation folder itself, and its exact path then has no
    // trailing backslash.
    EXPECT_EQ(ExactPlacePath(place) + L"\\", installation.exactFolder);
    // Each case escapes the folder or is no relative path: a parent step, a net climb after a
    // sub-folder, an absolute path, and a drive-like colon.
    for (const wchar_t* outside : {L"..\\decoy.txt", L"sub\\..\\..\\x", L"C:\\Windows", L"a:b"})
        EXPECT_FALSE(InstallationPlace(installation, outside, place)) << Ascii(outside);
    // A default Installation has no folder, so nothing can be placed in it.
    EXPECT_FALSE(InstallationPlace(Installation{}, L"x", place)) << "no folder, no place";
}

// ---- Each operation on a plain way ------------------------------------------------------------

// Each operation on a plain way acts on its target and nothing beside it.
TEST(Places, OnAPlainWayEachOperationActsOnItsTargetAlone) {
    const Installation installation = ThisInstallation();
    TempFolder root(L"place");
    ASSERT_TRUE(CreateDirectoryW((root / L"plain").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\beside.txt", "beside"));
    const Place group{root.Path(), L"plain\\Group"};
    // The link's place is computed from the group before the group folder exists.
    const Place link = PlaceBelow(group, L"a.lnk");

    EXPECT_FALSE(PlaceIsFile(group));
    // A rewrite never creates the folder its file needs.
    EXPECT_FALSE(RewritePlaceFile(link, [](std::string&) { return true; })) << "no folder yet";
    ASSERT_TRUE(CreatePlaceFolder(group, installation));
    // A second call on an existing folder succeeds, so CreatePlaceFolder works as "ensure it
    // exists".
    ASSERT_TRUE(CreatePlaceFolder(group, installation)) << "an existing folder is fine";
    EXPECT_FALSE(PlaceIsFile(group));

    // A new file, then the same file rewritten shorter through its contents.
    EXPECT_FALSE(RewritePlaceFile(link, [](std::string& c) {
        c = "never";
        return false;
    }));
    EXPECT_FALSE(PathExists(root / L"plain\\Group\\a.lnk")) << "a refused new file goes again";
    // Returning true only for empty contents makes the ASSERT also prove that a new file starts
    // with empty contents.
    ASSERT_TRUE(RewritePlaceFile(link, [](std::string& c) {
        const bool wasEmpty = c.empty();
        c = "first contents";
        return wasEmpty;
    }));
    // Returning true only when the old text is seen proves the callback gets what is on disk. The
    // shorter "2nd" must leave no tail of "first contents", which the next line checks.
    ASSERT_TRUE(RewritePlaceFile(link, [](std::string& c) {
        const bool sawOld = c == "first contents";
        c = "2nd";
        return sawOld;
    }));
    EXPECT_EQ(ReadFileBytes(root / L"plain\\Group\\a.lnk"), "2nd");
    EXPECT_TRUE(PlaceIsFile(link));
    EXPECT_FALSE(RewritePlaceFile(link, [](std::string& c) {
        c = "x";
        return false;
    }));
    // A callback returning false leaves the earlier contents as they were.
    EXPECT_EQ(ReadFileBytes(root / L"plain\\Group\\a.lnk"), "2nd") << "kept when update refuses";
    // WritePlaceFile overwrites an existing file with no callback.
    ASSERT_TRUE(WritePlaceFile(link, "third"));
    EXPECT_EQ(ReadFileBytes(root / L"plain\\Group\\a.lnk"), "third");

    // Files directly in the group go, read-only ones too; a sub-folder stays.
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\b.txt", "b"));
    // Read-only, to show that DeleteFilesInPlace still removes such a file.
    ASSERT_TRUE(
        SetFileAttributesW((root / L"plain\\Group\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW((root / L"plain\\Group\\Sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\Sub\\c.txt", "c"));
    // DeleteFilesInPlace returns nothing, so only the snapshot tells. b.txt goes, while Sub and
    // the file inside it stay.
    DeleteFilesInPlace(group, installation);
    EXPECT_EQ(Snapshot(root / L"plain\\Group"), (Tree{{L"Sub", "<folder>"}, {L"Sub\\c.txt", "c"}}));

    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\d.lnk", "d"));
    // The rename stays in the group: the old name is gone and the new one holds the same bytes.
    EXPECT_TRUE(RenamePlaceFile(PlaceBelow(group, L"d.lnk"), L"e.lnk"));
    EXPECT_EQ(ReadFileBytes(root / L"plain\\Group\\e.lnk"), "d");
    EXPECT_FALSE(PathExists(root / L"plain\\Group\\d.lnk"));
    EXPECT_TRUE(DeletePlaceFile(PlaceBelow(group, L"e.lnk")));
    // The second delete fails because the file is already gone; a missing file is not reported as
    // deleted.
    EXPECT_FALSE(DeletePlaceFile(PlaceBelow(group, L"e.lnk"))) << "gone already";
    EXPECT_FALSE(DeletePlaceFile(PlaceBelow(group, L"Sub"))) << "a folder is no file";
    EXPECT_TRUE(PathExists(root / L"plain\\Group\\Sub\\c.txt"));

    // The whole group goes, Sub included, while beside.txt and the folder "plain" stay.
    EXPECT_TRUE(DeletePlaceTree(group, installation));
    EXPECT_EQ(Snapshot(root.Path()),
              (Tree{{L"plain", "<folder>"}, {L"plain\\beside.txt", "beside"}}));
}

// A new file is only ever new: a name that is taken keeps what it holds.
TEST(Places, ANewFileNeverReplacesWhatHasItsName) {
    TempFolder root(L"place");
    const Place file{root.Path(), L"script.bat"};
    // WriteNewPlaceFile only creates; it never opens what exists.
    ASSERT_TRUE(WriteNewPlaceFile(file, "first"));
    EXPECT_EQ(ReadFileBytes(root / L"script.bat"), "first");
    EXPECT_FALSE(WriteNewPlaceFile(file, "second"));
    // The failure leaves ERROR_FILE_EXISTS as the last error. It must be read at once, before any
    // other call can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadFileBytes(root / L"script.bat"), "first");
    ASSERT_TRUE(CreateDirectoryW((root / L"folder").c_str(), nullptr));
    // A folder by that name also refuses the new file, and a missing parent folder is not created
    // for it.
    EXPECT_FALSE(WriteNewPlaceFile({root.Path(), L"folder"}, "x"));
    EXPECT_FALSE(WriteNewPlaceFile({root.Path(), L"missing\\x.bat"}, "x"));
    EXPECT_FALSE(PathExists(root / L"missing"));
    // CreateNewPlaceFolder returns a Win32 error code, 0 on success. It gives ERROR_ALREADY_EXISTS
    // whether the name is taken by a folder or by a file.
    EXPECT_EQ(CreateNewPlaceFolder({root.Path(), L"folder"}, nullptr),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(CreateNewPlaceFolder({root.Path(), L"script.bat"}, nullptr),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(CreateNewPlaceFolder({root.Path(), L"new"}, nullptr), 0u);
    EXPECT_EQ(ReadFileBytes(root / L"script.bat"), "first");
}

// A name ending in a dot or a space is that name, not its twin without it; and a path longer than
// MAX_PATH works like any other.
TEST(Places, DottedNamesAreExactAndLongPathsWork) {
    const Installation installation = ThisInstallation();
    TempFolder root(L"place");
    // "twin" and the folder "sub" are the twins that the dotted and spaced names must not touch.
    ASSERT_TRUE(WriteFileBytes(root / L"twin", "twin"));
    ASSERT_TRUE(CreateDirectoryW((root / L"sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"sub\\keep", "keep"));
    const Place dotted{root.Path(), L"twin."};
    // Both the folder "sub " and the file "f." end in characters that Win32 normalization would
    // strip.
    const Place spaced{root.Path(), L"sub \\f."};

    ASSERT_TRUE(WriteNewPlaceFile(dotted, "dotted"));
    // Creates "sub " beside "sub", not inside it.
    ASSERT_TRUE(CreatePlaceFolder({root.Path(), L"sub "}, installation));
    ASSERT_TRUE(WritePlaceFile(spaced, "spaced"));
    EXPECT_EQ(ReadFileBytes(L"\\\\?\\" + (root / L"twin.")), "dotted");
    EXPECT_EQ(ReadFileBytes(L"\\\\?\\" + (root / L"sub \\f.")), "spaced");
    // Removed is the exact "twin.", so "twin" stays, as the snapshot below shows.
    EXPECT_EQ(RemovePlaceEntry(dotted), Removal::Removed);
    EXPECT_TRUE(DeletePlaceTree({root.Path(), L"sub "}, installation));
    EXPECT_EQ(Snapshot(root.Path()),
              (Tree{{L"sub", "<folder>"}, {L"sub\\keep", "keep"}, {L"twin", "twin"}}));

    // Three components of 100 characters each, so with the root the full path passes MAX_PATH.
    std::wstring relative;
    for (int i = 0; i < 3; ++i)
        relative = MakePath(relative, std::wstring(100, static_cast<wchar_t>(L'a' + i)));
    ASSERT_GT(root.Path().size() + relative.size(), static_cast<std::size_t>(MAX_PATH));
    Place deep{root.Path(), L""};
    // Each level is made in turn below the one before, through PlaceBelow, and each must succeed.
    for (int i = 0; i < 3; ++i) {
        deep = PlaceBelow(deep, std::wstring(100, static_cast<wchar_t>(L'a' + i)));
        ASSERT_TRUE(CreatePlaceFolder(deep, installation));
    }
    const Place file = PlaceBelow(deep, L"deep.txt");
    ASSERT_TRUE(WritePlaceFile(file, "deep"));
    EXPECT_TRUE(PlaceIsFile(file));
    // Reads back through \\?\, since the assembled path is longer than MAX_PATH.
    EXPECT_EQ(ReadFileBytes(L"\\\\?\\" + root.Path() + L"\\" + relative + L"\\deep.txt"), "deep");
    // Deleting the top "aaa…" folder takes the whole deep chain with it.
    EXPECT_TRUE(DeletePlaceTree({root.Path(), std::wstring(100, L'a')}, installation));
    EXPECT_FALSE(PathExists(root / std::wstring(100, L'a')));
}

// What RemovePlaceEntry finds and does, entry by entry.
TEST(Places, RemovingAnEntryTellsWhatItFound) {
    TempFolder root(L"place");
    ASSERT_TRUE(WriteFileBytes(root / L"plain.txt", "p"));
    ASSERT_TRUE(WriteFileBytes(root / L"readonly.txt", "r"));
    // Read-only and hidden together, to show that neither attribute stops a removal.
    ASSERT_TRUE(SetFileAttributesW((root / L"readonly.txt").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(CreateDirectoryW((root / L"empty").c_str(), nullptr));
    // A read-only empty folder must still be removed.
    ASSERT_TRUE(SetFileAttributesW((root / L"empty").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW((root / L"full").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"full\\inside.txt", "i"));
    ASSERT_TRUE(WriteFileBytes(root / L"held.txt", "h"));
    // Opened with only FILE_SHARE_READ, with no delete sharing, and kept open until the test ends,
    // so removing held.txt finds it in use.
    UniqueHandleKernel held(CreateFileW((root / L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const struct {
        const wchar_t* relative;
        Removal expected;
        bool gone;
    } cases[] = {
        {L"plain.txt", Removal::Removed, true},
        {L"readonly.txt", Removal::Removed, true},
        {L"empty", Removal::Removed, true},
        {L"full", Removal::NotEmpty, false},
        {L"held.txt", Removal::InUse, false},
        {L"missing.txt", Removal::Missing, false},
        {L"missing\\below.txt", Removal::Missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Ascii(c.relative));
        EXPECT_EQ(RemovePlaceEntry({root.Path(), c.relative}), c.expected);
        // An entry exists afterwards exactly when it was neither removed nor missing to begin
        // with.
        EXPECT_EQ(PathExists(root / c.relative), !c.gone && c.expected != Removal::Missing);
    }
    EXPECT_TRUE(PathExists(root / L"full\\inside.txt"));
    EXPECT_TRUE(PathExists(root / L"held.txt"));
    // An empty relative would name the root itself, which is refused rather than removed.
    EXPECT_EQ(RemovePlaceEntry({root.Path(), L""}), Removal::Refused) << "never the root itself";
}

// Scheduled for the next restart under the exact name asked for: the system's own form of it,
// the installation folder itself included.
TEST(Places, ScheduledDeletionsNameTheExactEntry) {
    // The guard covers the system's pending-rename list while this test adds entries to it.
    test::PendingRenamesGuard restore;
    TempFolder root(L"place");
    ASSERT_TRUE(WriteFileBytes(root / L"data", "twin"));
    ASSERT_TRUE(WriteFileBytes(L"\\\\?\\" + (root / L"data."), "listed"));
    EXPECT_TRUE(ScheduleDeletionAtRestart({root.Path(), L"data."}));
    // A missing entry is not scheduled.
    EXPECT_FALSE(ScheduleDeletionAtRestart({root.Path(), L"missing"}));
    Installation installation;
    // The installation folder is root itself, so the empty relative below names root.
    ASSERT_TRUE(OpenInstallationOf(root / L"Uninstall.exe", installation));
    Place itself;
    ASSERT_TRUE(InstallationPlace(installation, L"", itself));
    EXPECT_TRUE(ScheduleDeletionAtRestart(itself));

    const std::vector<std::wstring> entries = test::PendingRenameEntries();
    auto scheduled = [&](const std::wstring& path) {
        for (const std::wstring& entry : entries)
            if (CompareStringOrdinal(entry.c_str(), -1, (L"\\??\\" + path).c_str(), -1, TRUE) ==
                CSTR_EQUAL)
                return true;
        return false;
    };
    EXPECT_TRUE(scheduled(root / L"data."));
    // The twin without the dot is neither scheduled nor touched, since it still exists.
    EXPECT_FALSE(scheduled(root / L"data"));
    EXPECT_TRUE(scheduled(installation.folder));
    EXPECT_TRUE(PathExists(root / L"data"));
}

// A rename stays in the file's folder and never replaces anything.
TEST(Places, ARenameNeverReplacesNorLeavesTheFolder) {
    TempFolder root(L"place");
    ASSERT_TRUE(WriteFileBytes(root / L"a.dll", "a"));
    ASSERT_TRUE(WriteFileBytes(root / L"taken", "taken"));
    ASSERT_TRUE(CreateDirectoryW((root / L"sub").c_str(), nullptr));
    const Place file{root.Path(), L"a.dll"};
    // A taken name is never replaced, even though a.dll itself could be renamed.
    EXPECT_FALSE(RenamePlaceFile(file, L"taken"));
    // Names with a separator, a parent step, a drive or nothing at all are refused, so a rename
    // can only give another entry name in the same folder.
    for (const wchar_t* name : {L"..\\out.dll", L"sub\\a.dll", L"..", L"C:\\a.dll", L""})
        EXPECT_FALSE(RenamePlaceFile(file, name)) << Ascii(name);
    EXPECT_FALSE(RenamePlaceFile({root.Path(), L"sub"}, L"other")) << "a folder is no file";
    // After all the refusals the folder holds exactly what it held before.
    EXPECT_EQ(Snapshot(root.Path()),
              (Tree{{L"a.dll", "a"}, {L"sub", "<folder>"}, {L"taken", "taken"}}));
}

// ---- Replacing a file as a whole --------------------------------------------------------------

// The replacement keeps what makes the file the same to others; a file that may not be replaced
// stays byte for byte, with nothing left beside it.
TEST(Places, AReplacedFileKeepsItsAccessListAndAttributes) {
    TempFolder root(L"place");
    const std::wstring path = root / L"Tolvik.ini";
    const Place place{root.Path(), L"Tolvik.ini"};
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // P protects the DACL from inheritance, giving only SYSTEM (SY) and Administrators (BA) full
    // access (FA).
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr));
    const BOOL set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    // The descriptor is freed before the result is checked, so a failed set still frees it.
    LocalFree(descriptor);
    ASSERT_TRUE(set);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::set<std::wstring> before = Trustees(path);
    // S-1-1-0 is the Everyone SID. Its absence shows that the protected list took the place of the
    // inherited one.
    ASSERT_EQ(before.count(L"S-1-1-0"), 0u) << "the access list did not take";

    // The replacement must carry over the same trustees and the hidden attribute. The snapshot
    // proves no temporary file is left beside it.
    ASSERT_TRUE(ReplacePlaceFile(place, "new"));
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(Trustees(path), before);
    EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Snapshot(root.Path()), (Tree{{L"Tolvik.ini", "new"}}));

    // Read-only, or open elsewhere without delete sharing: not replaced.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // A read-only file is not replaced.
    EXPECT_FALSE(ReplacePlaceFile(place, "refused"));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    {
        // Opened without FILE_SHARE_DELETE; the inner scope closes it before the snapshot and the
        // deletion below.
        UniqueHandleKernel held(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(ReplacePlaceFile(place, "refused"));
    }
    // Both refusals leave the old contents and no leftover file.
    EXPECT_EQ(Snapshot(root.Path()), (Tree{{L"Tolvik.ini", "new"}}));

    // A missing file is made.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    // With no file present, ReplacePlaceFile creates it.
    EXPECT_TRUE(ReplacePlaceFile(place, "again"));
    EXPECT_EQ(Snapshot(root.Path()), (Tree{{L"Tolvik.ini", "again"}}));
}

// ---- Links ----------------------------------------------------------------------------------

// A link anywhere from the trusted folder down (Wine 8 shows a Unix link to a folder as a
// reparse point, but one to a file as a plain file: only the handle's final path tells) leads
// elsewhere: no operation writes, creates, renames, schedules or deletes anything there.
TEST(Places, ALinkOnTheWayOrInTheTargetsPlaceIsNeverActedThrough) {
    test::PendingRenamesGuard restore;
    const Installation installation = ThisInstallation();
    TempFolder root(L"place");
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"precious.lnk", "user's"));
    ASSERT_TRUE(CreateDirectoryW((elsewhere / L"Tolvik").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"Tolvik\\precious.lnk", "user's too"));
    ASSERT_TRUE(CreateDirectoryW((root / L"plain").c_str(), nullptr));
    // "way" links to the whole folder elsewhere. The other three link a file, a folder, and a path
    // that does not exist into "plain".
    UnixLink way(elsewhere.Path(), root / L"way");
    UnixLink fileLink(elsewhere / L"precious.lnk", root / L"plain\\Tolvik.lnk");
    UnixLink folderLink(elsewhere / L"Tolvik", root / L"plain\\Tolvik");
    UnixLink nowhere(elsewhere / L"missing.lnk", root / L"plain\\New.lnk");
    ASSERT_TRUE(way.Made() && fileLink.Made() && folderLink.Made() && nowhere.Made());
    // Confirms the link really leads elsewhere, so the refusals below are not due to a broken
    // link.
    ASSERT_TRUE(PathExists(root / L"way\\Tolvik\\precious.lnk"));
    const auto before = Snapshot(elsewhere.Path());

    // The paths run through a link on the way, name a link itself, name the dangling link, or lie
    // below a folder link.
    for (const wchar_t* relative :
         {L"way\\precious.lnk", L"way\\Tolvik", L"way\\Tolvik\\new.lnk", L"plain\\Tolvik.lnk",
          L"plain\\Tolvik", L"plain\\New.lnk", L"plain\\Tolvik\\precious.lnk"}) {
        SCOPED_TRACE(Ascii(relative));
        const Place place{root.Path(), relative};
        EXPECT_FALSE(PlaceIsFile(place));
        EXPECT_FALSE(RewritePlaceFile(place, [](std::string& c) {
            c = "written";
            return true;
        }));
        EXPECT_FALSE(WriteNewPlaceFile(place, "written"));
        EXPECT_FALSE(ReplacePlaceFile(place, "written"));
        EXPECT_FALSE(RenamePlaceFile(place, L"renamed.lnk"));
        EXPECT_FALSE(ScheduleDeletionAtRestart(place));
        EXPECT_FALSE(DeletePlaceFile(place));
        // Missing or Refused are both acceptable results here; only Removed would mean acting
        // through the link.
        EXPECT_NE(RemovePlaceEntry(place), Removal::Removed);
        EXPECT_FALSE(DeleteEmptyPlaceFolderIf(place, [](HANDLE) { return true; }));
        EXPECT_FALSE(DeletePlaceTree(place, installation));
        // DeleteFilesInPlace returns nothing; the snapshot below is the only check.
        DeleteFilesInPlace(place, installation);
        EXPECT_FALSE(CreatePlaceFolder(PlaceBelow(place, L"New"), installation));
        // Any nonzero Win32 error counts as a refusal.
        EXPECT_NE(CreateNewPlaceFolder(PlaceBelow(place, L"New"), nullptr), 0u);
        EXPECT_FALSE(
            RewritePlaceFile(PlaceBelow(place, L"new.lnk"), [](std::string&) { return true; }));
        EXPECT_FALSE(WriteNewPlaceFile(PlaceBelow(place, L"new.lnk"), "x"));
        // Checked after every path, so the trace names the first path that changed anything
        // elsewhere.
        EXPECT_EQ(Snapshot(elsewhere.Path()), before);
    }
    // The links themselves are not the program's either: they stay.
    EXPECT_TRUE(PathExists(root / L"plain\\Tolvik.lnk"));
    EXPECT_TRUE(PathExists(root / L"way"));
}

// A file with another name (a hard link) is one file under two names: a write through one name
// changes what the other shows, wherever it lies. It is never written, replaced or read as plain.
TEST(Places, AFileWithAnotherNameIsNeverWritten) {
    TempFolder root(L"place");
    TempFolder elsewhere(L"own");
    const std::wstring precious = elsewhere / L"system.dat";
    ASSERT_TRUE(WriteFileBytes(precious, "system's"));
    // Tolvik.lnk becomes a second name for system.dat in the other folder.
    ASSERT_TRUE(CreateHardLinkW((root / L"Tolvik.lnk").c_str(), precious.c_str(), nullptr));
    const Place place{root.Path(), L"Tolvik.lnk"};

    EXPECT_FALSE(PlaceIsFile(place)) << "not a plain file of the place's own";
    EXPECT_FALSE(RewritePlaceFile(place, [](std::string& c) {
        c = "written";
        return true;
    }));
    EXPECT_FALSE(WritePlaceFile(place, "written"));
    EXPECT_FALSE(ReplacePlaceFile(place, "written"));
    // Preset to "left" so the check below shows that a refused read clears the output.
    std::string bytes = "left";
    EXPECT_FALSE(ReadPlainFile(root / L"Tolvik.lnk", 1024, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(ReadFileBytes(precious), "system's");
    // Both names still show the original bytes.
    EXPECT_EQ(ReadFileBytes(root / L"Tolvik.lnk"), "system's");
    EXPECT_EQ(Snapshot(root.Path()), (Tree{{L"Tolvik.lnk", "system's"}}));
}

// Reading a file a user names: only a plain file with one link that is what its path says.
TEST(Places, OnlyAPlainFileIsReadByTheNameGiven) {
    TempFolder root(L"place");
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(WriteFileBytes(root / L"plain.ini", "plain"));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"secret.ini", "secret"));
    ASSERT_TRUE(CreateDirectoryW((elsewhere / L"folder").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"folder\\inside.ini", "inside"));
    UnixLink fileLink(elsewhere / L"secret.ini", root / L"link.ini");
    UnixLink folderLink(elsewhere / L"folder", root / L"folder");
    ASSERT_TRUE(fileLink.Made() && folderLink.Made());
    ASSERT_EQ(ReadFileBytes(root / L"link.ini"), "secret");

    std::string bytes;
    // The second argument is the largest size read; the file holds 5 bytes.
    ASSERT_TRUE(ReadPlainFile(root / L"plain.ini", 1024, bytes));
    EXPECT_EQ(bytes, "plain");
    ASSERT_TRUE(ReadPlainFile(L"\\\\?\\" + (root / L"plain.ini"), 5, bytes));
    EXPECT_EQ(bytes, "plain");
    // Each path is refused: a file link, a file below a folder link, a missing file, a folder, a
    // relative path and a wildcard.
    for (const std::wstring& path :
         {root / L"link.ini", root / L"folder\\inside.ini", root / L"missing.ini", root.Path(),
          std::wstring(L"plain.ini"), root / L"plain.ini*"}) {
        SCOPED_TRACE(Ascii(path));
        bytes = "left";
        EXPECT_FALSE(ReadPlainFile(path, 1024, bytes));
        EXPECT_TRUE(bytes.empty());
    }
    // With the limit at 4, one byte below the size, the read fails.
    EXPECT_FALSE(ReadPlainFile(root / L"plain.ini", 4, bytes)) << "larger than the limit";
}

// ---- Trees ----------------------------------------------------------------------------------

TEST(Places, ATreeGoesWholeReadOnlyFilesAndFoldersIncluded) {
    const Installation installation = ThisInstallation();
    TempFolder scratch(L"del");
    // Run twice, once with and once without a trailing backslash. Each pass rebuilds the tree that
    // the previous pass deleted.
    for (const wchar_t* suffix : {L"", L"\\"}) {
        SCOPED_TRACE(Ascii(std::wstring(L"path ending in \"") + suffix + L"\""));
        const std::wstring tree = scratch / L"tree";
        ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((tree + L"\\sub").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((tree + L"\\sub\\deeper").c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(tree + L"\\a.txt", "a"));
        ASSERT_TRUE(WriteFileBytes(tree + L"\\sub\\deeper\\locked.txt", "r"));
        ASSERT_TRUE(SetFileAttributesW((tree + L"\\sub\\deeper\\locked.txt").c_str(),
                                       FILE_ATTRIBUTE_READONLY));
        // The read-only sub-folder and read-only file must not stop the delete.
        ASSERT_TRUE(SetFileAttributesW((tree + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
        // A file whose name begins like the tree's must stay beside it.
        ASSERT_TRUE(WriteFileBytes(scratch / L"tree.txt", "beside"));

        Place place;
        // The place comes from UserPlace, which accepts it only because the temporary folder lies
        // in the profile.
        ASSERT_TRUE(UserPlace(tree + suffix, place)); // the temporary folder lies in the profile
        EXPECT_TRUE(DeletePlaceTree(place, installation));
        EXPECT_FALSE(PathExists(tree));
        EXPECT_EQ(Snapshot(scratch.Path()), (Tree{{L"tree.txt", "beside"}}));
    }
}

// Only a plain folder, reached by entry names from a full path, and holding no link anywhere,
// goes; anything else stays as it is.
TEST(Places, ATreeGoesOnlyWhenNothingInItOrOnTheWayIsALink) {
    const Installation installation = ThisInstallation();
    TempFolder base(L"below");
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(CreateDirectoryW((elsewhere / L"target").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"target\\precious.txt", "user's"));
    ASSERT_TRUE(CreateDirectoryW((base / L"plain").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((base / L"plain\\target").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(base / L"plain\\target\\mine.txt", "m"));
    ASSERT_TRUE(WriteFileBytes(base / L"file.txt", "f"));
    ASSERT_TRUE(CreateDirectoryW((base / L"holds").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((base / L"holds\\sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(base / L"holds\\sub\\mine.txt", "m"));
    UnixLink link(elsewhere.Path(), base / L"link");
    UnixLink linked(elsewhere / L"target", base / L"plain\\linked");
    UnixLink inside(elsewhere / L"target", base / L"holds\\sub\\link");
    ASSERT_TRUE(link.Made() && linked.Made() && inside.Made());
    // Confirms the folder link shows as a reparse point before the refusals rely on it.
    ASSERT_NE(GetFileAttributesW((base / L"link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    ASSERT_TRUE(PathExists(base / L"link\\target\\precious.txt"));
    const Tree before = Snapshot(base.Path());
    const Tree elsewhereBefore = Snapshot(elsewhere.Path());

    // Cases run through a link, spell the path with "/" or dot segments, escape the base, name the
    // base itself, hold a link somewhere below, are a file, are missing, or use a wildcard.
    for (std::wstring_view relative :
         {L"link\\target", L"link/target", L"plain\\linked", L"link", L"plain\\..\\link\\target",
          L"plain\\.\\linked", L"..\\own\\target", L"", L"\\", L"holds", L"holds\\sub",
          L"holds\\sub\\link", L"file.txt", L"missing", L"pl*"}) {
        SCOPED_TRACE(Ascii(relative));
        EXPECT_FALSE(DeletePlaceTree({base.Path(), std::wstring(relative)}, installation));
        EXPECT_EQ(Snapshot(elsewhere.Path()), elsewhereBefore);
    }
    // A root that is relative or empty is refused before anything below it is looked at.
    EXPECT_FALSE(DeletePlaceTree({L"relative", L"plain\\target"}, installation));
    EXPECT_FALSE(DeletePlaceTree({L"", L"plain\\target"}, installation));
    // After all the refusals the base holds exactly what it held.
    EXPECT_EQ(Snapshot(base.Path()), before);

    // The plain chain goes from the target down; the folders above it stay.
    EXPECT_TRUE(DeletePlaceTree({base.Path(), L"plain\\target"}, installation));
    EXPECT_FALSE(PathExists(base / L"plain\\target"));
    EXPECT_TRUE(PathExists(base / L"plain"));
    EXPECT_EQ(Snapshot(elsewhere.Path()), elsewhereBefore);
}

// The installation's folder, or one holding it, is never deleted, emptied or taken for a folder
// to fill, however it is reached and whatever kind of place names it.
TEST(Places, NeverTakesTheInstallationsFolderOrOneHoldingIt) {
    TempFolder root(L"inst");
    ASSERT_TRUE(CreateDirectoryW((root / L"parent").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root / L"parent\\Tolvik").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"parent\\Tolvik\\Uninstall.exe", "program"));
    ASSERT_TRUE(WriteFileBytes(root / L"parent\\Tolvik\\Tolvik.exe", "archiver"));
    ASSERT_TRUE(WriteFileBytes(root / L"parent\\beside.txt", "beside"));
    Installation installation;
    ASSERT_TRUE(OpenInstallationOf(root / L"parent\\Tolvik\\Uninstall.exe", installation));
    const Tree before = Snapshot(root.Path());

    // The installation folder, the folder holding it, and a case-changed spelling that names the
    // same folder.
    for (const wchar_t* relative : {L"parent\\Tolvik", L"parent", L"PARENT\\tolvik"}) {
        SCOPED_TRACE(Ascii(relative));
        EXPECT_FALSE(DeletePlaceTree({root.Path(), relative}, installation));
        // DeleteFilesInPlace returns nothing; the snapshot at the end shows nothing was emptied.
        DeleteFilesInPlace({root.Path(), relative}, installation);
        // CreatePlaceFolder accepts existing folders elsewhere (see the plain-way test), but never
        // an installation folder or one holding it.
        EXPECT_FALSE(CreatePlaceFolder({root.Path(), relative}, installation))
            << "never a folder to fill";
    }
    Place itself;
    ASSERT_TRUE(InstallationPlace(installation, L"", itself));
    // The installation's own place, named with an empty relative, is refused as well.
    EXPECT_FALSE(DeletePlaceTree(itself, installation));
    DeleteFilesInPlace(itself, installation);
    // With an empty Installation there is no folder known to lie outside, so any tree is refused.
    EXPECT_FALSE(DeletePlaceTree({root.Path(), L"parent"}, Installation{}))
        << "without an installation nothing is known not to hold it";
    // Every refusal above leaves the whole tree byte for byte.
    EXPECT_EQ(Snapshot(root.Path()), before);
}

// The browser data folder of uninstall: deleted only inside the user's profile.
TEST(Places, TreesOutsideTheProfileAreNeverTheUsers) {
    TempFolder inside(L"webview"); // the temporary folder lies in the profile
    ASSERT_TRUE(CreateDirectoryW((inside / L"Tolvik.exe.WebView2").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(inside / L"Tolvik.exe.WebView2\\cache.bin", "c"));
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring outside =
        std::wstring(windows) + L"\\Temp\\tolvik-place-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outside + L"\\keep.txt", "k"));

    Place place;
    // Outside the profile, UserPlace gives no place, so this tree can never be deleted as the
    // user's.
    EXPECT_FALSE(UserPlace(outside, place));
    ASSERT_TRUE(UserPlace(inside / L"Tolvik.exe.WebView2", place));
    // Only the inner folder goes; the temporary folder holding it stays.
    EXPECT_TRUE(DeletePlaceTree(place, ThisInstallation()));
    EXPECT_FALSE(PathExists(inside / L"Tolvik.exe.WebView2"));
    EXPECT_TRUE(PathExists(inside.Path()));
    EXPECT_TRUE(PathExists(outside + L"\\keep.txt"));
    // Removed by hand because, unlike the TempFolder, nothing else removes it.
    test::DeleteTree(outside);
}

} // namespace
} // namespace tolvik
