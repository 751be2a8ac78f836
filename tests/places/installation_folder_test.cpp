// The installation a run acts for: which folder it is, who may change it, and what a copy of the
// program elsewhere may do. Wine keeps no access list set on an existing file and shows the user's
// account where Windows has Administrators, so the cases state the security they need through the
// test builds' TOLVIK_TEST_FOLDER_SECURITY; everything not stated reads as an administrator's.
#include "common/setup_test_support.h"
#include "common/uninstall_test_support.h"

#include "places/folder_trust.h"
#include "places/installation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvik;
using namespace tolvik::test;

namespace {

constexpr const wchar_t* kAppPaths =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tolvik.exe";
constexpr const wchar_t* kEntry =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvik archiver";

// Users may add and change files in the folder, as under the root of a drive.
constexpr const wchar_t* kUsersMayWrite =
    L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
// Users may delete what is in the folder, and so move a folder below it away.
constexpr const wchar_t* kUsersMayDeleteChildren =
    L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)";
// A file that another user put there.
constexpr const wchar_t* kOwnedByAUser = L"O:S-1-5-21-0-0-0-1001D:(A;;FA;;;S-1-5-21-0-0-0-1001)";

std::wstring Exact(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

std::wstring AppPathsProgram() {
    std::wstring program;
    if (!ReadString(HKLM, kAppPaths, L"", program))
        program.clear();
    return program;
}

class InstallationFolder : public testing::Test {
  protected:
    SetupFootprint footprint_; // every key setup and uninstall write, put back afterwards
    TempFolder programs_{L"Program Files"};
};

// Setup points machine-wide handlers only into a folder no one but administrators can change:
// one that is so already, or one it can make so because everything in it is an administrator's.
TEST_F(InstallationFolder, SetupPointsMachineWideHandlersOnlyIntoAnAdminOnlyFolder) {
    enum class Where { Programs, Public, ThroughALink };
    const struct {
        const char* name;
        Where where;
        const wchar_t* folderSecurity;  // stated for the installation folder; null: not stated
        const wchar_t* parentSecurity;  // stated for the folder above it
        const wchar_t* programSecurity; // stated for Uninstall.exe in it
        bool runs;
    } cases[] = {
        {"admin-only", Where::Programs, nullptr, nullptr, nullptr, true},
        {"users can write, made admin-only", Where::Programs, kUsersMayWrite, nullptr, nullptr,
         true},
        {"a copy under Public that a user put there", Where::Public, kUsersMayWrite, nullptr,
         kOwnedByAUser, false},
        {"the folder above lets users move it away", Where::Programs, kUsersMayWrite,
         kUsersMayDeleteChildren, nullptr, false},
        {"reached through a link", Where::ThroughALink, nullptr, nullptr, nullptr, true},
    };
    std::vector<std::wstring> leftovers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupFootprint clean;
        const std::wstring name = L"Tolvik " + std::to_wstring(&c - cases);
        std::wstring parent = programs_.Path();
        if (c.where == Where::Public) {
            wchar_t publicFolder[MAX_PATH] = L"";
            ASSERT_NE(GetEnvironmentVariableW(L"PUBLIC", publicFolder, MAX_PATH), 0u);
            parent = publicFolder;
        }
        const std::wstring install = parent + L"\\" + name;
        PutInstallation(install, "Tolvik.exe\r\n");
        if (HasFatalFailure())
            return;
        leftovers.push_back(install);
        std::wstring runFrom = install;
        if (c.where == Where::ThroughALink) {
            runFrom = programs_.Path() + L"\\link to " + name;
            ASSERT_TRUE(MakeUnixLink(programs_.Path(), UnixPathOf(install), L"link to " + name));
            leftovers.push_back(runFrom);
        }

        std::wstring stated;
        auto state = [&](const std::wstring& path, const wchar_t* sddl) {
            if (sddl == nullptr)
                return;
            if (!stated.empty())
                stated += L"|";
            stated += Exact(path) + L">" + sddl;
        };
        state(install, c.folderSecurity);
        state(parent, c.parentSecurity);
        state(install + L"\\Uninstall.exe", c.programSecurity);

        const ProcessResult run =
            RunProcess(runFrom + L"\\Uninstall.exe", L"-setup -s", programs_.Path(),
                       {L"TOLVIK_TEST_FOLDER_SECURITY=" + stated});
        ASSERT_TRUE(run.finished);
        std::wstring entry;
        const bool entryWritten = ReadString(HKLM, kEntry, L"InstallLocation", entry);
        if (c.runs) {
            EXPECT_EQ(run.exitCode, 0u);
            // Always the folder as it finally is, never the way it was reached.
            EXPECT_EQ(AppPathsProgram(), install + L"\\Tolvik.exe");
            EXPECT_TRUE(entryWritten);
            EXPECT_EQ(entry, install);
        } else {
            EXPECT_EQ(run.exitCode, 1603u);
            EXPECT_EQ(AppPathsProgram(), L"") << "nothing machine-wide points into it";
            EXPECT_FALSE(entryWritten);
            EXPECT_FALSE(KeyExists(HKLM, L"Software\\Classes\\Tolvik"));
        }
    }
    for (auto it = leftovers.rbegin(); it != leftovers.rend(); ++it) {
        if (!RemoveDirectoryW(it->c_str())) // a link goes as itself
            DeleteTree(*it);
    }
}

// Uninstall acts only for the installation the registered entry names: a copy of the program
// elsewhere changes nothing and says so with 1603. An installation in a folder others can change
// still uninstalls.
TEST_F(InstallationFolder, UninstallActsOnlyForTheRegisteredInstallation) {
    const std::wstring real = programs_ / L"Tolvik";
    PutInstallation(real, "Tolvik.exe\r\nzovext.dll\r\nzovext32.dll\r\nZovExtInstaller.exe\r\n"
                          "ZovExtPackage.msix\r\nprobe_setup.exe\r\nUninstall.exe\r\n");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(RunProcess(real + L"\\probe_setup.exe", L"A1100001D1M1P1S1", real).exitCode, 0u);
    ASSERT_EQ(AppPathsProgram(), real + L"\\Tolvik.exe");

    // A copy elsewhere, with a list of its own naming files of its own.
    TempFolder elsewhere{L"Copy"};
    const std::wstring copy = elsewhere / L"Tolvik";
    PutInstallation(copy, "Tolvik.exe\r\nUninstall.exe\r\n");
    if (HasFatalFailure())
        return;
    {
        SelfRemovalWait scriptEnds;
        const ProcessResult run = RunProcess(copy + L"\\Uninstall.exe", L"-s", elsewhere.Path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1603u);
    }
    EXPECT_EQ(AppPathsProgram(), real + L"\\Tolvik.exe") << "the registration stays";
    EXPECT_TRUE(KeyExists(HKLM, kEntry));
    EXPECT_TRUE(PathExists(copy + L"\\Tolvik.exe")) << "the copy's list was not acted on";
    EXPECT_TRUE(PathExists(real + L"\\Tolvik.exe"));

    // The real one, in a folder users can change, still uninstalls.
    {
        SelfRemovalWait scriptEnds;
        const ProcessResult run =
            RunProcess(real + L"\\Uninstall.exe", L"-s", programs_.Path(),
                       {L"TOLVIK_TEST_FOLDER_SECURITY=" + Exact(real) + L">" + kUsersMayWrite});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
    }
    EXPECT_EQ(AppPathsProgram(), L"");
    EXPECT_FALSE(KeyExists(HKLM, kEntry));
    for (int i = 0; i < 300 && PathExists(real); ++i)
        Sleep(100);
    EXPECT_FALSE(PathExists(real));
}

// A library planted beside the program under the name of a system library that is not one of
// Windows' known libraries is never loaded, neither at start-up nor when the program needs that
// library itself.
TEST_F(InstallationFolder, APlantedUserenvIsNotLoaded) {
    const std::wstring install = programs_ / L"Tolvik";
    PutInstallation(install, "Tolvik.exe\r\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(CopyFileW(BuildFile(L"stubs\\planted.dll").c_str(),
                          (install + L"\\USERENV.dll").c_str(), FALSE));
    // Setup looks for the user's profile (userenv) for the user's links, and starts nothing.
    const ProcessResult run =
        RunProcess(install + L"\\Uninstall.exe", L"-setup -s -initD1P1", programs_.Path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(AppPathsProgram(), install + L"\\Tolvik.exe") << "setup ran to its end";
    EXPECT_FALSE(PathExists(install + L"\\USERENV.dll.loaded"));
}

// The judgement itself, on stated descriptors: the folder, the folders above it and, before setup
// may make it admin-only, the owners of what is in it.
TEST(FolderTrust, OnlyAFolderNoOneElseCanChangeOrMoveCountsAsAdminOnly) {
    TempFolder root{L"Trust"};
    const std::wstring folder = root / L"Tolvik";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\Tolvik.exe", "MZ"));
    const struct {
        const char* name;
        const wchar_t* folderSecurity;
        const wchar_t* parentSecurity;
        FolderTrust expected;
        bool securable; // setup may make it admin-only
    } cases[] = {
        {"not stated: an administrator's", nullptr, nullptr, FolderTrust::AdminOnly, true},
        {"Program Files", kProgramFilesSddl, nullptr, FolderTrust::AdminOnly, true},
        {"users may write", kUsersMayWrite, nullptr, FolderTrust::UsersCanWrite, true},
        {"no access list at all", L"O:BA", nullptr, FolderTrust::UsersCanWrite, true},
        {"owned by a user", kOwnedByAUser, nullptr, FolderTrust::UsersCanWrite, true},
        {"creator owner only for what is made inside",
         L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICI;0x1200a9;;;BU)", nullptr,
         FolderTrust::AdminOnly, true},
        {"users may change what is inside, not the folder",
         L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;0x1301bf;;;BU)", nullptr,
         FolderTrust::UsersCanWrite, true},
        {"the folder above lets users delete it", nullptr, kUsersMayDeleteChildren,
         FolderTrust::UsersCanWrite, false},
        {"the folder above lets users add folders only", nullptr,
         L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ad;;;BU)", FolderTrust::AdminOnly, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring stated;
        if (c.folderSecurity)
            stated = Exact(folder) + L">" + c.folderSecurity;
        if (c.parentSecurity)
            stated += (stated.empty() ? L"" : L"|") + Exact(root.Path()) + L">" + c.parentSecurity;
        SetFolderSecurityForTests(stated, std::nullopt);
        Installation installation;
        ASSERT_TRUE(OpenInstallationOf(folder + L"\\Uninstall.exe", installation));
        EXPECT_EQ(installation.trust, c.expected);
        EXPECT_EQ(SecureInstallationForSetup(installation), c.securable);
        EXPECT_EQ(installation.trust == FolderTrust::AdminOnly, c.securable);
    }

    // What a user put inside keeps the folder from being made admin-only.
    SetFolderSecurityForTests(Exact(folder) + L">" + kUsersMayWrite + L"|" + Exact(folder) +
                                  L"\\Tolvik.exe>" + kOwnedByAUser,
                              std::nullopt);
    Installation installation;
    ASSERT_TRUE(OpenInstallationOf(folder + L"\\Uninstall.exe", installation));
    EXPECT_FALSE(SecureInstallationForSetup(installation));
    EXPECT_EQ(installation.trust, FolderTrust::UsersCanWrite);
    SetFolderSecurityForTests(std::nullopt, std::nullopt);
}

// The installation is the folder as it finally is, named in plain and exact form.
TEST(FolderTrust, TheInstallationIsTheFinalFolder) {
    TempFolder root{L"Final"};
    const std::wstring folder = root / L"Real";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(MakeUnixLink(root.Path(), UnixPathOf(folder), L"Link"));
    Installation installation;
    ASSERT_TRUE(OpenInstallationOf(root / L"Link\\Uninstall.exe", installation));
    EXPECT_EQ(installation.folder, folder);
    EXPECT_EQ(installation.exactFolder, Exact(folder) + L"\\");
    EXPECT_EQ(installation.programName, L"Uninstall.exe");
    EXPECT_EQ(installation.File(L"Tolvik.exe"), folder + L"\\Tolvik.exe");

    Installation none;
    EXPECT_FALSE(OpenInstallationOf(L"Uninstall.exe", none)) << "not a full path";
    EXPECT_FALSE(OpenInstallationOf(root / L"Missing\\Uninstall.exe", none));
    EXPECT_FALSE(none.Valid());
    installation = Installation{};
    RemoveDirectoryW((root / L"Link").c_str());
}

} // namespace
