// The string lookup and the language module, seen through a probe program that starts up as
// Uninstall.exe does, in a scratch folder holding the module and language file under test.
#include "common/fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace tolvik::test;

namespace {

// The executable's own wording (uninstall.rc).
constexpr const char* ProgramCaption = "Uninstall Tolvik";
constexpr const char* ProgramShouldDelete =
    "The uninstaller could not delete itself. You can delete this file yourself:\n%s";

struct Report {
    std::map<std::string, std::string> before; // "module", "rtl", "icon", ids
    std::map<std::string, std::string> after;  // "resource-is-program", ids, "fresh <id>"
};

class LanguageModule : public testing::Test {
  protected:
    // Copies a built language module variant ("plain", "rtl", "noicon") beside the probe.
    void UseModule(const wchar_t* variant) {
        std::wstring source = BuildFile(L"langmod\\" + std::wstring(variant) + L"\\zovlng.dll");
        ASSERT_TRUE(CopyFileW(source.c_str(), (folder_ / L"zovlng.dll").c_str(), FALSE));
    }

    Report RunProbe(std::wstring_view ids) {
        std::wstring probe = folder_ / L"probe_strings.exe";
        EXPECT_TRUE(
            CopyFileW(BuildFile(L"probes\\probe_strings.exe").c_str(), probe.c_str(), FALSE));
        std::wstring reportFile = folder_ / L"report.txt";
        ProcessResult result =
            RunProcess(probe, L"\"" + reportFile + L"\" " + std::wstring(ids), folder_.Path());
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u);
        Report report;
        std::istringstream lines(ReadFileBytes(reportFile));
        std::string line;
        bool unloaded = false;
        std::string pending;
        while (std::getline(lines, line)) {
            if (line == "unloaded") {
                unloaded = true;
                continue;
            }
            // A text may hold line feeds: a line without "=" continues the previous value.
            size_t eq = line.find('=');
            auto& map = unloaded ? report.after : report.before;
            if (eq == std::string::npos) {
                map[pending] += "\n" + line;
                continue;
            }
            pending = line.substr(0, eq);
            map[pending] = line.substr(eq + 1);
        }
        return report;
    }

    TempFolder folder_{L"lang"};
};

TEST_F(LanguageModule, WithoutAModuleTheProgramsOwnTextsServe) {
    Report r = RunProbe(L"5106 5108 4999");
    EXPECT_EQ(r.before["module"], "0");
    EXPECT_EQ(r.before["rtl"], "0");
    EXPECT_EQ(r.before["icon"], "program");
    EXPECT_EQ(r.before["5106"], ProgramCaption);
    EXPECT_EQ(r.before["5108"], ProgramShouldDelete);
    EXPECT_EQ(r.before["4999"], "") << "an unknown id gives the empty text";
}

TEST_F(LanguageModule, ModuleTextsWinAndMissingOnesComeFromTheProgram) {
    UseModule(L"plain");
    Report r = RunProbe(L"5106 5108");
    EXPECT_EQ(r.before["module"], "1");
    EXPECT_EQ(r.before["rtl"], "0");
    EXPECT_EQ(r.before["icon"], "module");
    EXPECT_EQ(r.before["5106"], "Tolvik entfernen");
    EXPECT_EQ(r.before["5108"], ProgramShouldDelete);
}

TEST_F(LanguageModule, TextsLookedUpBeforeTheUnloadKeepTheirWording) {
    UseModule(L"plain");
    Report r = RunProbe(L"5106 5107");
    EXPECT_EQ(r.after["resource-is-program"], "1");
    EXPECT_EQ(r.after["5106"], "Tolvik entfernen") << "cached text, same pointer";
    EXPECT_EQ(r.after["5107"], "Tolvik wurde entfernt.");
    EXPECT_EQ(r.after["fresh 5106"], ProgramCaption) << "a new fetch asks the program";
}

TEST_F(LanguageModule, ModuleWithoutIconLeavesTheProgramIcon) {
    UseModule(L"noicon");
    Report r = RunProbe(L"5106");
    EXPECT_EQ(r.before["module"], "1");
    EXPECT_EQ(r.before["icon"], "program");
    EXPECT_EQ(r.before["5106"], "Tolvik entfernen");
}

TEST_F(LanguageModule, RtlMarkerResourceMakesTheLayoutRightToLeft) {
    UseModule(L"rtl");
    Report r = RunProbe(L"5106");
    EXPECT_EQ(r.before["rtl"], "1");
}

TEST_F(LanguageModule, AFileThatIsNotALibraryIsPassedOver) {
    ASSERT_TRUE(WriteFileBytes(folder_ / L"zovlng.dll", "this is not a library"));
    Report r = RunProbe(L"5106");
    EXPECT_EQ(r.before["module"], "0");
    EXPECT_EQ(r.before["5106"], ProgramCaption);
}

} // namespace

namespace {

using tolvik::test::ScratchRegKey;

// A language file in UTF-16LE with a byte-order mark.
std::wstring LanguageFile(std::wstring_view entries) {
    return L"\xFEFF; test translation\r\n***messages***\r\n" + std::wstring(entries);
}

TEST_F(LanguageModule, LanguageFileWinsOverModuleAndProgram) {
    UseModule(L"plain");
    ASSERT_TRUE(WriteFileText(folder_ / L"uninstall.lng",
                              LanguageFile(L"IDS_UNINSTALLCOMPLETED\tAus der Datei.\r\n"
                                           L"IDS_SETTINGSWARN \r\n"
                                           L"IDS_CANNOTOPENLIST\t\"  Datei: %s  \"\r\n")));
    Report r = RunProbe(L"5107 5109 5120 5106 5108");
    EXPECT_EQ(r.before["5107"], "Aus der Datei.");
    EXPECT_EQ(r.before["5109"], "") << "an empty text in the file is used, the module not asked";
    EXPECT_EQ(r.before["5120"], "  Datei: %s  ");
    EXPECT_EQ(r.before["5106"], "Tolvik entfernen") << "not in the file: the module's";
    EXPECT_EQ(r.before["5108"], ProgramShouldDelete) << "in neither: the program's";
    EXPECT_EQ(r.after["fresh 5107"], "Aus der Datei.") << "the file outlives the module";
}

TEST_F(LanguageModule, LongTextsAreCutTo2047Units) {
    std::wstring text(3000, L'x');
    ASSERT_TRUE(WriteFileText(folder_ / L"uninstall.lng",
                              LanguageFile(L"IDS_UNINSTALLZOV " + text + L"\r\n")));
    Report r = RunProbe(L"5106");
    EXPECT_EQ(r.before["5106"], std::string(2047, 'x'));
}

TEST_F(LanguageModule, DirectionComesFromTheFileUnlessTheModuleForcesRtl) {
    const std::wstring rtlFile = LanguageFile(L":DIRECTION RTL\r\nIDS_UNINSTALLZOV x\r\n");
    const std::wstring ltrFile = LanguageFile(L":DIRECTION LTR\r\nIDS_UNINSTALLZOV x\r\n");
    ASSERT_TRUE(WriteFileText(folder_ / L"uninstall.lng", rtlFile));
    EXPECT_EQ(RunProbe(L"5106").before["rtl"], "1");
    ASSERT_TRUE(WriteFileText(folder_ / L"uninstall.lng", ltrFile));
    EXPECT_EQ(RunProbe(L"5106").before["rtl"], "0");
    UseModule(L"rtl");
    EXPECT_EQ(RunProbe(L"5106").before["rtl"], "1") << "the RTL resource wins over the file";
}

class LanguageFolder : public LanguageModule {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFileText(folder_ / L"uninstall.lng",
                                  LanguageFile(L"IDS_UNINSTALLZOV beside the program\r\n")));
        ASSERT_TRUE(WriteFileText(other_ / L"uninstall.lng",
                                  LanguageFile(L"IDS_UNINSTALLZOV from the folder\r\n")));
    }
    Report RunWithSwitch(bool on) {
        SetEnvironmentVariableW(L"TOLVIK_TEST_LNGFOLDER", on ? L"1" : nullptr);
        Report r = RunProbe(L"5106");
        SetEnvironmentVariableW(L"TOLVIK_TEST_LNGFOLDER", nullptr);
        return r;
    }
    void SetFolder(const std::wstring& value) {
        ASSERT_EQ(WriteString(HKEY_CURRENT_USER, general_.Path(), L"LanguageFolder", value), 0);
    }

    ScratchRegKey general_{HKEY_CURRENT_USER, L"Software\\Tolvik\\General"};
    TempFolder other_{L"lngdir"};
};

TEST_F(LanguageFolder, SwitchOffIgnoresTheRegistry) {
    SetFolder(other_.Path());
    EXPECT_EQ(RunWithSwitch(false).before["5106"], "beside the program");
}

TEST_F(LanguageFolder, SwitchOnTakesTheFolderFromTheRegistry) {
    struct Case {
        std::wstring value;
        const char* expected;
    };
    SetEnvironmentVariableW(L"TOLVIK_LNG_TEST_DIR", other_.Path().c_str());
    const Case cases[] = {
        {other_.Path(), "from the folder"},
        {other_.Path() + L"\\", "from the folder"},
        {L"%TOLVIK_LNG_TEST_DIR%", "from the folder"},
        {other_ / L"missing", "beside the program"},
    };
    for (const Case& c : cases) {
        SetFolder(c.value);
        EXPECT_EQ(RunWithSwitch(true).before["5106"], c.expected) << c.value.c_str();
    }
    SetEnvironmentVariableW(L"TOLVIK_LNG_TEST_DIR", nullptr);
}

} // namespace
