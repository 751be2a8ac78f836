// Writing and deleting in the user's places: only inside the profile, never through a link.
#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/unix_links.h"
#include "files/paths.h"
#include "files/user_places.h"

namespace tolvik {
namespace {

using test::PathExists;
using test::ReadFileBytes;
using test::TempFolder;
using test::UnixLink;
using test::WriteFileBytes;

// Every file below folder with its contents, and every folder (with the contents "<folder>").
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder,
                                             const std::wstring& prefix = L"") {
    std::map<std::wstring, std::string> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries[prefix + name] = "<folder>";
            entries.merge(Snapshot(path, prefix + name + L"\\"));
        } else {
            entries[prefix + name] = ReadFileBytes(path);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// For traces: the text with every character outside ASCII as "?".
std::string Ascii(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

TEST(UserPlaces, TheProfileComesFromTheTokenAndPlacesLieStrictlyInsideIt) {
    const std::wstring profile = UserProfileFolder();
    ASSERT_TRUE(IsFullPath(profile));
    ASSERT_NE(profile.back(), L'\\');
    struct Case {
        std::wstring path;
        bool inside;
        const wchar_t* relative;
    };
    const Case cases[] = {
        {profile + L"\\Desktop\\Tolvik.lnk", true, L"Desktop\\Tolvik.lnk"},
        {profile + L"/AppData/Roaming/Tolvik/", true, L"AppData\\Roaming\\Tolvik"},
        {Upper(profile) + L"\\Temp", true, L"Temp"},
        {profile, false, L""},
        {profile + L"\\", false, L""},
        {profile + L"x\\Desktop", false, L""}, // a neighbour whose name only begins the same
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
        Place place{L"unchanged", L"unchanged"};
        ASSERT_EQ(PlaceInProfile(c.path, place), c.inside);
        EXPECT_EQ(place.root, c.inside ? profile : L"unchanged");
        EXPECT_EQ(place.relative, c.inside ? c.relative : L"unchanged");
    }
}

// Each operation on a plain way acts on its target and nothing beside it.
TEST(UserPlaces, OnAPlainWayEachOperationActsOnItsTargetAlone) {
    TempFolder root(L"place");
    ASSERT_TRUE(CreateDirectoryW((root / L"plain").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\beside.txt", "beside"));
    const Place group{root.Path(), L"plain\\Group"};
    const Place link = PlaceBelow(group, L"a.lnk");

    EXPECT_FALSE(PlaceIsFile(group));
    EXPECT_FALSE(RewritePlaceFile(link, [](std::string&) { return true; })) << "no folder yet";
    ASSERT_TRUE(CreatePlaceFolder(group));
    ASSERT_TRUE(CreatePlaceFolder(group)) << "an existing folder is fine";
    EXPECT_FALSE(PlaceIsFile(group));

    // A new file, then the same file rewritten shorter through its contents.
    EXPECT_FALSE(RewritePlaceFile(link, [](std::string& c) {
        c = "never";
        return false;
    }));
    EXPECT_FALSE(PathExists(root / L"plain\\Group\\a.lnk")) << "a refused new file goes again";
    ASSERT_TRUE(RewritePlaceFile(link, [](std::string& c) {
        const bool wasEmpty = c.empty();
        c = "first contents";
        return wasEmpty;
    }));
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
    EXPECT_EQ(ReadFileBytes(root / L"plain\\Group\\a.lnk"), "2nd") << "kept when update refuses";

    // Files directly in the group go, read-only ones too; a sub-folder stays.
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\b.txt", "b"));
    ASSERT_TRUE(
        SetFileAttributesW((root / L"plain\\Group\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW((root / L"plain\\Group\\Sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\Sub\\c.txt", "c"));
    DeleteFilesInPlace(group);
    EXPECT_EQ(Snapshot(root / L"plain\\Group"),
              (std::map<std::wstring, std::string>{{L"Sub", "<folder>"}, {L"Sub\\c.txt", "c"}}));

    ASSERT_TRUE(WriteFileBytes(root / L"plain\\Group\\d.lnk", "d"));
    EXPECT_TRUE(DeletePlaceFile(PlaceBelow(group, L"d.lnk")));
    EXPECT_FALSE(DeletePlaceFile(PlaceBelow(group, L"d.lnk"))) << "gone already";
    EXPECT_FALSE(DeletePlaceFile(PlaceBelow(group, L"Sub"))) << "a folder is no file";
    EXPECT_TRUE(PathExists(root / L"plain\\Group\\Sub\\c.txt"));

    EXPECT_TRUE(DeletePlaceTree(group));
    EXPECT_EQ(Snapshot(root.Path()),
              (std::map<std::wstring, std::string>{{L"plain", "<folder>"},
                                                   {L"plain\\beside.txt", "beside"}}));
}

// A link anywhere from the trusted folder down (Wine 8 shows a Unix link to a folder as a
// reparse point, but one to a file as a plain file: only the handle's final path tells) leads
// elsewhere: no operation writes, creates or deletes anything there.
TEST(UserPlaces, ALinkOnTheWayOrInTheTargetsPlaceIsNeverActedThrough) {
    TempFolder root(L"place");
    TempFolder elsewhere(L"own");
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"precious.lnk", "user's"));
    ASSERT_TRUE(CreateDirectoryW((elsewhere / L"Tolvik").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"Tolvik\\precious.lnk", "user's too"));
    ASSERT_TRUE(CreateDirectoryW((root / L"plain").c_str(), nullptr));
    UnixLink way(elsewhere.Path(), root / L"way");
    UnixLink fileLink(elsewhere / L"precious.lnk", root / L"plain\\Tolvik.lnk");
    UnixLink folderLink(elsewhere / L"Tolvik", root / L"plain\\Tolvik");
    UnixLink nowhere(elsewhere / L"missing.lnk", root / L"plain\\New.lnk");
    ASSERT_TRUE(way.Made() && fileLink.Made() && folderLink.Made() && nowhere.Made());
    ASSERT_TRUE(PathExists(root / L"way\\Tolvik\\precious.lnk"));
    const auto before = Snapshot(elsewhere.Path());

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
        EXPECT_FALSE(DeletePlaceFile(place));
        EXPECT_FALSE(DeletePlaceTree(place));
        DeleteFilesInPlace(place);
        EXPECT_FALSE(CreatePlaceFolder(PlaceBelow(place, L"New")));
        EXPECT_FALSE(
            RewritePlaceFile(PlaceBelow(place, L"new.lnk"), [](std::string&) { return true; }));
        EXPECT_EQ(Snapshot(elsewhere.Path()), before);
    }
    // The links themselves are not the program's either: they stay.
    EXPECT_TRUE(PathExists(root / L"plain\\Tolvik.lnk"));
    EXPECT_TRUE(PathExists(root / L"way"));
}

// The browser data folder of uninstall: deleted only inside the user's profile.
TEST(UserPlaces, TreesOutsideTheProfileAreNeverDeletedAsTheUsers) {
    TempFolder inside(L"webview"); // the temporary folder lies in the profile
    ASSERT_TRUE(CreateDirectoryW((inside / L"Tolvik.exe.WebView2").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(inside / L"Tolvik.exe.WebView2\\cache.bin", "c"));
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring outside =
        std::wstring(windows) + L"\\Temp\\tolvik-place-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outside + L"\\keep.txt", "k"));

    DeleteTreeInProfile(outside);
    EXPECT_TRUE(PathExists(outside + L"\\keep.txt"));
    DeleteTreeInProfile(inside / L"Tolvik.exe.WebView2");
    EXPECT_FALSE(PathExists(inside / L"Tolvik.exe.WebView2"));
    EXPECT_TRUE(PathExists(inside.Path()));
    test::DeleteTree(outside);
}

} // namespace
} // namespace tolvik
