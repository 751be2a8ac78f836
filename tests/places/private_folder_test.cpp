// The elevated uninstaller's private folder: who may reach it, that a taken name is never reused,
// and that only a plain folder is taken for one.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/outside_profile.h"
#include "places/private_folder.h"
#include "common/removal_fixtures.h"
#include "support/handles.h"

namespace tolvik {
namespace {

using test::EnvironmentGuard;
using test::PathExists;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// The access entries of a file's or folder's DACL, as read back from Windows.
struct AccessEntry {
    std::wstring trustee; // SDDL form of the SID: "S-1-5-18"
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    bool operator==(const AccessEntry&) const = default;
};

std::vector<AccessEntry> ReadDacl(const std::wstring& path, bool& read) {
    std::vector<AccessEntry> entries;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
           dacl != nullptr;
    for (DWORD i = 0; read && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            break;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Allowed and denied entries share one layout.
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            wchar_t* sid = nullptr;
            if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
                entry.trustee = sid;
                LocalFree(sid);
            }
        }
        entries.push_back(entry);
    }
    LocalFree(descriptor);
    return entries;
}

bool HasTrustee(const std::vector<AccessEntry>& entries, const wchar_t* sid) {
    for (const AccessEntry& entry : entries)
        if (entry.trustee == sid)
            return true;
    return false;
}

constexpr const wchar_t* kSystem = L"S-1-5-18";
// Trustees that stand for ordinary users: Everyone, Users, Authenticated Users, Interactive,
// Guests, Anonymous, Creator Owner.
constexpr const wchar_t* kOrdinaryUsers[] = {
    L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-11", L"S-1-5-4", L"S-1-5-32-546", L"S-1-5-7", L"S-1-3-0"};

// Wine keeps a descriptor without enforcing it, drops the protected flag and reads the
// Administrators entry back as the user's SID: the trustees are what can be checked.
void ExpectOnlySystemAndAdministrators(const std::wstring& path, BYTE inheritance) {
    bool read = false;
    const std::vector<AccessEntry> entries = ReadDacl(path, read);
    ASSERT_TRUE(read);
    EXPECT_TRUE(HasTrustee(entries, kSystem));
    for (const wchar_t* sid : kOrdinaryUsers)
        EXPECT_FALSE(HasTrustee(entries, sid)) << testing::PrintToString(std::wstring(sid));
    EXPECT_EQ(entries.size(), 2u);
    for (const AccessEntry& entry : entries) {
        SCOPED_TRACE(testing::PrintToString(entry.trustee));
        EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(entry.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
        // Its own entries only, none taken over from the parent.
        EXPECT_EQ(entry.flags, inheritance);
    }
}

TEST(PrivateFolder, AdmitsSystemAndAdministratorsOnlyAndPassesThatOn) {
    TempFolder parent(L"pf-acl");
    std::wstring folder;
    ASSERT_EQ(CreatePrivateFolder(parent.Path(), RandomPrivateFolderName, folder), 0u);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(parent.Path() + L"\\" + std::wstring(kPrivateFolderPrefix), 0), 0u);
    ASSERT_NO_FATAL_FAILURE(
        ExpectOnlySystemAndAdministrators(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));

    // A file made inside carries the same entries whatever inheritance makes of them (Wine adds
    // read access for Everyone to a file that only inherits).
    const std::wstring file = folder + L"\\s.bat";
    ASSERT_TRUE(WritePrivateFile(folder, L"s.bat", "first"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnlySystemAndAdministrators(file, 0));
    EXPECT_EQ(ReadFileBytes(file), "first");
    // The file's name was free; a second creation does not replace it.
    EXPECT_FALSE(WritePrivateFile(folder, L"s.bat", "second"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadFileBytes(file), "first");
}

TEST(PrivateFolder, NamesAreRandomAndNotFromTheEnvironment) {
    const std::wstring a = RandomPrivateFolderName();
    const std::wstring b = RandomPrivateFolderName();
    ASSERT_EQ(a.size(), kPrivateFolderPrefix.size() + 2 * kPrivateNameRandomBytes);
    EXPECT_EQ(a.rfind(kPrivateFolderPrefix, 0), 0u);
    EXPECT_EQ(a.find_first_not_of(L"0123456789ABCDEF", kPrivateFolderPrefix.size()), a.npos);
    EXPECT_NE(a, b);

    // The parent is the Windows folder's Temp, whatever the user's variables say.
    TempFolder mine(L"pf-env");
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    EnvironmentGuard temp(L"TEMP", mine.Path().c_str());
    EnvironmentGuard tmp(L"TMP", mine.Path().c_str());
    EnvironmentGuard windir(L"windir", mine.Path().c_str());
    EnvironmentGuard systemRoot(L"SystemRoot", mine.Path().c_str());
    EXPECT_EQ(MachineTempFolder(), std::wstring(windows, length) + L"\\Temp");
}

// What may already hold a name: it is never taken over, and stays as it was.
struct TakenName {
    const wchar_t* label;
    std::function<bool(const std::wstring&)> make;
    std::function<bool(const std::wstring&)> unchanged;
};

TEST(PrivateFolder, NeverReusesATakenName) {
    TempFolder parent(L"pf-taken");
    const TakenName taken[] = {
        {L"empty folder",
         [](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr) != 0; },
         [](const std::wstring& p) {
             return (GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    test::NamesMatching(p + L"\\*").size() == 2; // "." and ".."
         }},
        {L"folder with a file",
         [](const std::wstring& p) {
             return CreateDirectoryW(p.c_str(), nullptr) && WriteFileBytes(p + L"\\x", "mine");
         },
         [](const std::wstring& p) { return ReadFileBytes(p + L"\\x") == "mine"; }},
        {L"file", [](const std::wstring& p) { return WriteFileBytes(p, "mine"); },
         [](const std::wstring& p) { return ReadFileBytes(p) == "mine"; }},
    };
    std::vector<std::wstring> takenPaths;
    for (const TakenName& t : taken) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(t.label)));
        const std::wstring path = parent / t.label;
        ASSERT_TRUE(t.make(path));
        bool read = false;
        const std::vector<AccessEntry> before = ReadDacl(path, read);
        EXPECT_EQ(CreatePrivateFolderAt(path), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_TRUE(t.unchanged(path));
        // Its own entries are still there: no descriptor was put on it.
        EXPECT_TRUE(ReadDacl(path, read) == before);
        takenPaths.push_back(t.label);
    }

    // Taken names are skipped, each new one tried once; the first free one is created.
    std::vector<std::wstring> names = takenPaths;
    names.push_back(L"free");
    std::size_t next = 0;
    std::wstring folder;
    ASSERT_EQ(CreatePrivateFolder(
                  parent.Path(), [&] { return names.at(next++); }, folder),
              0u);
    EXPECT_EQ(next, names.size());
    EXPECT_EQ(folder, parent / L"free");

    // When every name tried is taken, there is no folder; a free name is never reached.
    int calls = 0;
    EXPECT_EQ(CreatePrivateFolder(
                  parent.Path(),
                  [&] {
                      ++calls;
                      return std::wstring(taken[0].label);
                  },
                  folder),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(calls, kPrivateFolderTries);
    EXPECT_TRUE(folder.empty());

    // No name (the random source failed), or a parent that is not there: no folder.
    EXPECT_NE(CreatePrivateFolder(
                  parent.Path(), [] { return std::wstring(); }, folder),
              0u);
    EXPECT_TRUE(folder.empty());
    EXPECT_NE(CreatePrivateFolder(
                  parent / L"missing", [] { return std::wstring(L"x"); }, folder),
              0u);
    EXPECT_TRUE(folder.empty());
    EXPECT_FALSE(PathExists(parent / L"missing"));
}

// A junction at path (a new empty folder) to target, as Windows makes one; false where the file
// system has none (Wine).
bool MakeJunction(const std::wstring& path, const std::wstring& target) {
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return false;
    UniqueHandleKernel folder(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    const std::wstring substitute = L"\\??\\" + target;
    const auto nameBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER for a mount point: tag, length, reserved, four name offsets and
    // lengths, then the substitute name and an empty print name, each with a terminator.
    std::vector<BYTE> buffer(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
    const WORD dataLength = static_cast<WORD>(buffer.size() - 8);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD fields[] = {
        dataLength, 0, 0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, fields, sizeof fields);
    std::memcpy(buffer.data() + 16, substitute.data(), nameBytes);
    DWORD returned = 0;
    if (folder &&
        DeviceIoControl(folder.Get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr))
        return true;
    folder.Reset();
    RemoveDirectoryW(path.c_str());
    return false;
}

// Under Wine: a symbolic link of the host's file system at path, made by the host's "ln"
// (Wine starts host programs too), which Wine reports as a reparse point. False elsewhere.
bool MakeHostLink(const std::wstring& path, const std::wstring& target) {
    using ToUnixName = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::wstring ln = L"Z:\\bin\\ln";
    if (toUnix == nullptr || !PathExists(ln))
        return false;
    const auto unixName = [&](const std::wstring& name) {
        std::wstring result;
        if (char* bytes = toUnix(name.c_str())) {
            for (const char* c = bytes; *c; ++c)
                result += static_cast<wchar_t>(static_cast<unsigned char>(*c));
            HeapFree(GetProcessHeap(), 0, bytes);
        }
        return result;
    };
    const std::wstring from = unixName(target);
    const std::wstring to = unixName(path);
    if (from.empty() || to.empty())
        return false;
    std::wstring commandLine = L"ln -s \"" + from + L"\" \"" + to + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(ln.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine cannot wait for a host process: look for the link instead.
    for (int i = 0; i < 100; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(50);
    }
    return false;
}

TEST(PrivateFolder, OnlyAPlainFolderIsTaken) {
    TempFolder parent(L"pf-plain");
    const std::wstring folder = parent / L"plain";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(OpenPlainFolder(folder));

    const std::wstring file = parent / L"file";
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    EXPECT_FALSE(OpenPlainFolder(file));
    EXPECT_FALSE(OpenPlainFolder(parent / L"missing"));

    // A link to a folder is not a folder of ours, however plain its target.
    const std::wstring target = parent / L"target";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    const std::wstring link = parent / L"link";
    if (!MakeJunction(link, target) && !MakeHostLink(link, target))
        GTEST_SKIP() << "no way to make a link to a folder here";
    ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_FALSE(OpenPlainFolder(link));
    EXPECT_TRUE(OpenPlainFolder(target));
    // Nor is its name reused.
    EXPECT_EQ(CreatePrivateFolderAt(link), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(PathExists(target));
    // The link goes by itself, before the scratch folder's tree is walked.
    if (!RemoveDirectoryW(link.c_str()))
        DeleteFileW(link.c_str());
}

// Accepts the given owner besides SYSTEM and Administrators for the scope.
class PrivateOwnerGuard {
  public:
    explicit PrivateOwnerGuard(std::wstring sid) { SetPrivateOwnerForTests(std::move(sid)); }
    PrivateOwnerGuard(const PrivateOwnerGuard&) = delete;
    PrivateOwnerGuard& operator=(const PrivateOwnerGuard&) = delete;
    ~PrivateOwnerGuard() { SetPrivateOwnerForTests(std::nullopt); }
};

TEST(PrivateFolder, NamesOfPrivateFolders) {
    const std::wstring hex(32, L'A');
    const struct {
        std::wstring name;
        bool ok;
    } cases[] = {
        {L"Tolvik-" + hex, true},
        {L"Tolvik-0123456789ABCDEF0123456789abcdef", false}, // lower case: never made
        {L"Tolvik-" + hex.substr(1), false},
        {L"Tolvik-" + hex + L"0", false},
        {L"Tolvik-" + hex.substr(1) + L"G", false},
        {L"tolvik-" + hex, false},
        {L"Tolvik_" + hex, false},
        {L"Tolvik-", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPrivateFolderName(c.name), c.ok) << testing::PrintToString(c.name);
    EXPECT_TRUE(IsPrivateFolderName(RandomPrivateFolderName()));
}

// A private folder an earlier run left empty goes at the next sweep; nothing else does: not one
// that holds anything, one with another name, one an ordinary call made, a link of that name,
// nor (Wine gives every folder the user as its owner) any folder whose owner is not trusted.
TEST(PrivateFolder, SweepRemovesOnlyEmptyFoldersProvablyOurs) {
    TempFolder parent(L"pf-sweep");
    const std::wstring left = parent / (L"Tolvik-" + std::wstring(32, L'1'));
    const std::wstring holding = parent / (L"Tolvik-" + std::wstring(32, L'2'));
    const std::wstring ordinary = parent / (L"Tolvik-" + std::wstring(32, L'3'));
    const std::wstring misnamed = parent / L"Tolvik-left";
    const std::wstring target = parent / L"target";
    const std::wstring link = parent / (L"Tolvik-" + std::wstring(32, L'4'));
    for (const std::wstring& folder : {left, holding, misnamed, target})
        ASSERT_EQ(CreatePrivateFolderAt(folder), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(CreateDirectoryW(ordinary.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(holding + L"\\Zov$Uninstall1.2.bat", "x"));
    const bool linked = MakeHostLink(link, target);

    // Without a trusted owner nothing goes: under Wine the user owns every folder.
    EXPECT_EQ(SweepPrivateFolders(parent.Path()), 0);
    EXPECT_TRUE(PathExists(left));

    const std::wstring user = test::TokenUserSidText();
    ASSERT_FALSE(user.empty());
    {
        PrivateOwnerGuard trusted(user);
        EXPECT_EQ(SweepPrivateFolders(parent.Path()), 1);
    }
    EXPECT_FALSE(PathExists(left));
    EXPECT_TRUE(PathExists(holding + L"\\Zov$Uninstall1.2.bat"));
    EXPECT_TRUE(PathExists(ordinary)) << "its descriptor lets others in";
    EXPECT_TRUE(PathExists(misnamed));
    EXPECT_TRUE(PathExists(target)) << "a link's target is never reached";
    if (linked) {
        EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << "nor the link";
        if (!RemoveDirectoryW(link.c_str()))
            DeleteFileW(link.c_str());
    }
    EXPECT_EQ(SweepPrivateFolders(L""), 0);
}

// Makes a file look written an hour ago.
bool Backdate(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
    value.QuadPart -= 3600ull * 10'000'000;
    const FILETIME hourAgo{value.LowPart, value.HighPart};
    const bool set = SetFileTime(file, &hourAgo, nullptr, &hourAgo) != FALSE;
    CloseHandle(file);
    return set;
}

// A script that was written but never started (its run was cut short in between) is abandoned
// once it is old: the sweep deletes it with its folder. A young script may still run, and a folder
// that holds anything else, or is not provably ours, keeps everything.
TEST(PrivateFolder, SweepTakesAbandonedScriptsOnlyFromFoldersHoldingNothingElse) {
    struct Case {
        const char* name;
        bool privateFolder;
        bool old;
        const wchar_t* other; // another file beside the script, or null
        bool swept;
    };
    const Case cases[] = {
        {"an old script alone", true, true, nullptr, true},
        {"a young script", true, false, nullptr, false},
        {"an old script beside another file", true, true, L"notes.txt", false},
        {"an old script beside an old script", true, true, L"Zov$Uninstall9.9.bat", true},
        {"an old script in a folder others may enter", false, true, nullptr, false},
    };
    const std::wstring user = test::TokenUserSidText();
    ASSERT_FALSE(user.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder parent(L"pf-abandoned");
        const std::wstring folder = parent / (L"Tolvik-" + std::wstring(32, L'5'));
        if (c.privateFolder)
            ASSERT_EQ(CreatePrivateFolderAt(folder), static_cast<DWORD>(ERROR_SUCCESS));
        else
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring script = folder + L"\\Zov$Uninstall1.2.bat";
        ASSERT_TRUE(WriteFileBytes(script, "del x"));
        std::vector<std::wstring> files = {script};
        if (c.other != nullptr) {
            files.push_back(folder + L"\\" + c.other);
            ASSERT_TRUE(WriteFileBytes(files.back(), "kept"));
        }
        for (const std::wstring& file : files) {
            if (c.old) {
                ASSERT_TRUE(Backdate(file));
            }
        }

        PrivateOwnerGuard trusted(user);
        EXPECT_EQ(SweepPrivateFolders(parent.Path()), c.swept ? 1 : 0);
        EXPECT_EQ(PathExists(folder), !c.swept);
        for (const std::wstring& file : files)
            EXPECT_EQ(PathExists(file), !c.swept) << std::string(file.begin(), file.end());
    }
}

} // namespace
} // namespace tolvik
