// The self-removal script's text, its name, the command line that runs it and the temporary
// folder it goes to. The script is checked byte for byte in the code page cmd reads it in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/fixtures.h"
#include "common/removal_fixtures.h"
#include "removal/self_removal.h"

namespace tolvik {
namespace {

using test::EnvironmentGuard;
using test::PathExists;
using test::ScratchRegKey;
using test::TempFolder;
using test::WriteFileBytes;

constexpr UINT kOem437 = 437;
constexpr UINT kOem866 = 866;

// ---- Encoding one path ----------------------------------------------------------------------

struct EncodeCase {
    const wchar_t* path;
    UINT codePage;
    bool ok;
    std::string_view bytes; // when ok
};

TEST(ScriptPathEncoding, WritesExactlyWhatCmdReadsBackOrNothing) {
    const EncodeCase cases[] = {
        {L"C:\\Program Files\\Tolvik\\Uninstall.exe", kOem437, true,
         "C:\\Program Files\\Tolvik\\Uninstall.exe"},
        // cmd expands "%" in a batch file even inside quotes: "%%" is one "%".
        {L"C:\\100%\\a", kOem437, true, "C:\\100%%\\a"},
        {L"C:\\%TEMP%\\x", kOem437, true, "C:\\%%TEMP%%\\x"},
        // Inside quotes these are plain characters to cmd.
        {L"C:\\a&b^c(d)e!f;g,h=i", kOem437, true, "C:\\a&b^c(d)e!f;g,h=i"},
        // In code page 437 "Ü" is 0x9A, octal 232 (in the ANSI code page 1252 it would be 0xDC).
        {L"C:\\\u00DCber", kOem437, true, "C:\\\232ber"},
        // Characters code page 437 lacks: never a default character ("?" is a wildcard to del).
        {L"C:\\\u041F\u0440\u043E\u0433", kOem437, false, ""},
        {L"C:\\\u4E2D\u6587\\x.exe", kOem437, false, ""},
        // Best-fit substitutes ("A" for "Ā", "a" for the full-width "ａ") would name other files.
        {L"C:\\\u0100b", kOem437, false, ""},
        {L"C:\\\uFF41b", kOem437, false, ""},
        // The OEM code page decides: Cyrillic is there in 866, "Ü" is not.
        {L"C:\\\u041F\u0440", kOem866, true, "C:\\\x8F\xE0"},
        {L"C:\\\u00DCber", kOem866, false, ""},
        // UTF-8 takes no best-fit flag: the round trip is the check there.
        {L"C:\\\u041F", CP_UTF8, true, "C:\\\xD0\x9F"},
        {L"C:\\\xD800x", CP_UTF8, false, ""},
        // Characters no file name holds, which would change the meaning of the line.
        {L"C:\\a?b", kOem437, false, ""},
        {L"C:\\a*b", kOem437, false, ""},
        {L"\\\\?\\C:\\x", kOem437, false, ""},
        {L"C:\\a\"&del x", kOem437, false, ""},
        {L"C:\\a\r\ndel C:\\x", kOem437, false, ""},
        {L"C:\\a\tb", kOem437, false, ""},
        {L"", kOem437, false, ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", case " << (&c - cases));
        std::string out = "stale";
        EXPECT_EQ(EncodeScriptPath(c.path, c.codePage, out), c.ok);
        EXPECT_EQ(out, c.ok ? std::string(c.bytes) : std::string());
    }
}

TEST(ScriptPathEncoding, LimitCountsTheBytesWritten) {
    std::string out;
    // 2000 "%" are 4000 bytes once doubled: just within the limit.
    EXPECT_TRUE(EncodeScriptPath(std::wstring(kScriptPathMaxBytes / 2, L'%'), kOem437, out));
    EXPECT_EQ(out, std::string(kScriptPathMaxBytes, '%'));
    EXPECT_FALSE(EncodeScriptPath(std::wstring(kScriptPathMaxBytes / 2 + 1, L'%'), kOem437, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(EncodeScriptPath(std::wstring(kScriptPathMaxBytes, L'a'), kOem437, out));
    EXPECT_FALSE(EncodeScriptPath(std::wstring(kScriptPathMaxBytes + 1, L'a'), kOem437, out));
}

// ---- The script text -------------------------------------------------------------------------

const SelfRemovalPaths kPlainPaths{L"C:\\Program Files\\Tolvik\\Uninstall.exe",
                                   L"C:\\Program Files\\Tolvik",
                                   L"C:\\Temp\\Zov$Uninstall812.377.bat"};

constexpr std::string_view kPlainHead = "\"C:\\Program Files\\Tolvik\\Uninstall.exe\" /wait\r\n";
constexpr std::string_view kPlainBlock =
    "del \"C:\\Program Files\\Tolvik\\Uninstall.exe\"\r\n"
    "rd \"C:\\Program Files\\Tolvik\"\r\n"
    "if not exist \"C:\\Program Files\\Tolvik\\Uninstall.exe\" "
    "goto done\r\n";
constexpr std::string_view kPlainWarning =
    "if exist \"C:\\Program Files\\Tolvik\\Uninstall.exe\" "
    "\"C:\\Program Files\\Tolvik\\Uninstall.exe\" /warning\r\n";
constexpr std::string_view kPlainTail = "del \"C:\\Temp\\Zov$Uninstall812.377.bat\"\r\n";

std::string Repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST(SelfRemovalScript, PlainPathsGiveTheExactText) {
    const std::string blocks = std::string(kPlainBlock) + std::string(kPlainBlock) +
                               std::string(kPlainBlock) + std::string(kPlainBlock) +
                               std::string(kPlainBlock);
    const std::string head(kPlainHead);

    std::string script;
    ASSERT_TRUE(BuildSelfRemovalScript(kPlainPaths, false, kOem437, script));
    EXPECT_EQ(script,
              head + blocks + ":done\r\n" + std::string(kPlainWarning) + std::string(kPlainTail));

    ASSERT_TRUE(BuildSelfRemovalScript(kPlainPaths, true, kOem437, script));
    EXPECT_EQ(script, head + blocks + ":done\r\n" + std::string(kPlainTail));
}

TEST(SelfRemovalScript, LastLineAlsoRemovesThePrivateFolder) {
    const std::string head =
        std::string(kPlainHead) + Repeat(kPlainBlock, kScriptRemovalAttempts) + ":done\r\n";
    struct Case {
        const wchar_t* script;
        const wchar_t* folder;
        std::string_view tail;
    };
    const Case cases[] = {
        // One line: cmd has read it whole before the script is gone.
        {L"C:\\Windows\\Temp\\Tolvik-0A\\Zov$Uninstall8.3.bat", L"C:\\Windows\\Temp\\Tolvik-0A",
         "del \"C:\\Windows\\Temp\\Tolvik-0A\\Zov$Uninstall8.3.bat\" & "
         "rd \"C:\\Windows\\Temp\\Tolvik-0A\"\r\n"},
        {L"C:\\W 100%\\T\\s.bat", L"C:\\W 100%\\T",
         "del \"C:\\W 100%%\\T\\s.bat\" & rd \"C:\\W 100%%\\T\"\r\n"},
        // A folder that cannot be named stays; a script that cannot be named keeps its folder.
        {L"C:\\T\\s.bat", L"C:\\\u0416", "del \"C:\\T\\s.bat\"\r\n"},
        {L"C:\\\u0416\\s.bat", L"C:\\T", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        SelfRemovalPaths paths = kPlainPaths;
        paths.script = c.script;
        paths.scriptFolder = c.folder;
        std::string script;
        ASSERT_TRUE(BuildSelfRemovalScript(paths, true, kOem437, script));
        EXPECT_EQ(script, head + std::string(c.tail));
    }
}

// The list goes right after the pause, before the program: it is the record of the job, kept
// until the uninstaller has ended. One that cannot be named exactly stays.
TEST(SelfRemovalScript, ListIsDeletedFirstWhenItCanBeNamed) {
    const std::string rest =
        Repeat(kPlainBlock, kScriptRemovalAttempts) + ":done\r\n" + std::string(kPlainTail);
    struct Case {
        const wchar_t* list;
        std::string_view line;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Tolvik\\Uninstall.lst",
         "del \"C:\\Program Files\\Tolvik\\Uninstall.lst\"\r\n"},
        {L"C:\\T 100%\\Uninstall.lst", "del \"C:\\T 100%%\\Uninstall.lst\"\r\n"},
        {L"C:\\\u0416\\Uninstall.lst", ""},
        {L"C:\\T\\Uninstall?.lst", ""},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        SelfRemovalPaths paths = kPlainPaths;
        paths.list = c.list;
        std::string script;
        ASSERT_TRUE(BuildSelfRemovalScript(paths, true, kOem437, script));
        EXPECT_EQ(script, std::string(kPlainHead) + std::string(c.line) + rest);
    }
}

TEST(SelfRemovalScript, PercentSignsAreDoubledEverywhere) {
    const SelfRemovalPaths paths{L"D:\\100% & (x)!\\Un^install.exe", L"D:\\100% & (x)!",
                                 L"D:\\%TEMP%\\Zov$Uninstall1.2.bat"};
    const std::string exe = "\"D:\\100%% & (x)!\\Un^install.exe\"";
    const std::string block =
        "del " + exe + "\r\nrd \"D:\\100%% & (x)!\"\r\nif not exist " + exe + " goto done\r\n";
    std::string script;
    ASSERT_TRUE(BuildSelfRemovalScript(paths, false, kOem437, script));
    EXPECT_EQ(script, exe + " /wait\r\n" + Repeat(block, kScriptRemovalAttempts) + ":done\r\n" +
                          "if exist " + exe + " " + exe + " /warning\r\n" +
                          "del \"D:\\%%TEMP%%\\Zov$Uninstall1.2.bat\"\r\n");
}

// With the system's ping as a pause, each failed attempt waits about a second, and after the
// warning the folder is tried again the same way while it exists; rd never forces a folder that
// still holds other files.
TEST(SelfRemovalScript, AttemptsPauseAndTheFolderIsTriedAgainAfterTheWarning) {
    SelfRemovalPaths paths{L"C:\\Tolvik\\Uninstall.exe", L"C:\\Tolvik", L"C:\\T\\s.bat"};
    paths.pause = L"C:\\Windows\\system32\\PING.EXE";
    const std::string exe = "\"C:\\Tolvik\\Uninstall.exe\"";
    const std::string pause = "\"C:\\Windows\\system32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n";
    const std::string block =
        "del " + exe + "\r\nrd \"C:\\Tolvik\"\r\nif not exist " + exe + " goto done\r\n" + pause;
    const std::string again =
        "if not exist \"C:\\Tolvik\" goto removed\r\nrd \"C:\\Tolvik\"\r\n" + pause;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "not silent");
        std::string script;
        ASSERT_TRUE(BuildSelfRemovalScript(paths, silent, kOem437, script));
        const std::string warning =
            silent ? std::string() : "if exist " + exe + " " + exe + " /warning\r\n";
        EXPECT_EQ(script, exe + " /wait\r\n" + Repeat(block, kScriptRemovalAttempts) + ":done\r\n" +
                              warning + Repeat(again, kScriptRemovalAttempts) + ":removed\r\n" +
                              "del \"C:\\T\\s.bat\"\r\n");
    }
    // The pause program is found where cmd.exe is, never through the PATH.
    const std::wstring interpreter = CommandInterpreterPath();
    ASSERT_FALSE(interpreter.empty());
    EXPECT_EQ(PausePath(), interpreter.substr(0, interpreter.size() - 7) + L"PING.EXE");
}

TEST(SelfRemovalScript, NonAsciiPathsAreWrittenInTheOemCodePage) {
    const SelfRemovalPaths paths{L"C:\\\u00DCber\\Uninstall.exe", L"C:\\\u00DCber",
                                 L"C:\\T\\s.bat"};
    const std::string exe = "\"C:\\\232ber\\Uninstall.exe\""; // "Ü" is octal 232 here
    const std::string block =
        "del " + exe + "\r\nrd \"C:\\\232ber\"\r\nif not exist " + exe + " goto done\r\n";
    std::string script;
    ASSERT_TRUE(BuildSelfRemovalScript(paths, true, kOem437, script));
    EXPECT_EQ(script, exe + " /wait\r\n" + Repeat(block, kScriptRemovalAttempts) + ":done\r\n" +
                          "del \"C:\\T\\s.bat\"\r\n");
}

TEST(SelfRemovalScript, PathsTheCodePageLacksAreLeftOutNeverApproximated) {
    const std::wstring cyrillic = L"C:\\\u0423\u0441\u0442";
    std::string script;

    // The executable cannot be named: every line concerns it, so there is no script at all.
    EXPECT_FALSE(BuildSelfRemovalScript({cyrillic + L"\\Uninstall.exe", cyrillic, L"C:\\T\\s.bat"},
                                        false, kOem437, script));
    EXPECT_TRUE(script.empty());
    EXPECT_FALSE(BuildSelfRemovalScript({L"C:\\a\\\u4E2D.exe", L"C:\\a", L"C:\\T\\s.bat"}, true,
                                        kOem437, script));

    // The folder cannot be named: no "rd" lines; the executable still goes.
    const std::string exe = "\"C:\\x\\Uninstall.exe\"";
    const std::string block = "del " + exe + "\r\nif not exist " + exe + " goto done\r\n";
    ASSERT_TRUE(BuildSelfRemovalScript({L"C:\\x\\Uninstall.exe", cyrillic, L"C:\\T\\s.bat"}, true,
                                       kOem437, script));
    EXPECT_EQ(script, exe + " /wait\r\n" + Repeat(block, kScriptRemovalAttempts) + ":done\r\n" +
                          "del \"C:\\T\\s.bat\"\r\n");

    // The script cannot be named: it stays rather than be deleted by a pattern.
    ASSERT_TRUE(BuildSelfRemovalScript(
        {kPlainPaths.executable, kPlainPaths.installationFolder, cyrillic + L"\\s.bat"}, false,
        kOem437, script));
    EXPECT_EQ(script, std::string(kPlainHead) + Repeat(kPlainBlock, kScriptRemovalAttempts) +
                          ":done\r\n" + std::string(kPlainWarning));
}

TEST(SelfRemovalScript, ShortFormStandsInForAPathTheCodePageLacks) {
    TempFolder root(L"sr-short");
    const std::wstring folder = root / L"\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\Uninstall \u0416.exe";
    ASSERT_TRUE(WriteFileBytes(exe, "MZ"));

    std::string bytes;
    for (const std::wstring& path : {folder, exe}) {
        const std::wstring form = ScriptPathForm(path, kOem437);
        EXPECT_NE(form, path);
        EXPECT_TRUE(EncodeScriptPath(form, kOem437, bytes));
        // The short form names the same entry.
        std::wstring longForm(32768, L'\0');
        longForm.resize(
            GetLongPathNameW(form.c_str(), longForm.data(), static_cast<DWORD>(longForm.size())));
        EXPECT_EQ(CompareStringOrdinal(longForm.c_str(), -1, path.c_str(), -1, TRUE), CSTR_EQUAL);
    }

    // A path written exactly keeps its long form.
    EXPECT_EQ(ScriptPathForm(root.Path(), kOem437), root.Path());
    // A missing path has no short form: it stays as it is and cannot be written.
    const std::wstring missing = folder + L"\\\u0416\u0416";
    EXPECT_EQ(ScriptPathForm(missing, kOem437), missing);
    EXPECT_FALSE(EncodeScriptPath(missing, kOem437, bytes));
}

// ---- The command line ------------------------------------------------------------------------

TEST(SelfRemovalCommand, NamesTheInterpreterAndKeepsTheScriptPathWhole) {
    struct Case {
        const wchar_t* interpreter;
        const wchar_t* script;
        bool ok;
        const wchar_t* line;
    };
    const Case cases[] = {
        {L"C:\\windows\\system32\\cmd.exe", L"C:\\T\\Zov$Uninstall1.2.bat", true,
         L"\"C:\\windows\\system32\\cmd.exe\" /d /v:off /c \"\"C:\\T\\Zov$Uninstall1.2.bat\"\""},
        // Inside the outer quotes cmd takes these as they are.
        {L"C:\\windows\\system32\\cmd.exe", L"C:\\A&B (x)!^\\s;t,u=v.bat", true,
         L"\"C:\\windows\\system32\\cmd.exe\" /d /v:off /c \"\"C:\\A&B (x)!^\\s;t,u=v.bat\"\""},
        {L"D:\\Win dows\\System32\\cmd.exe", L"C:\\\u00DCber \u0416\\s.bat", true,
         L"\"D:\\Win dows\\System32\\cmd.exe\" /d /v:off /c \"\"C:\\\u00DCber \u0416\\s.bat\"\""},
        // cmd would expand "%TEMP%" on its command line; a quote would end the path.
        {L"C:\\windows\\system32\\cmd.exe", L"C:\\%TEMP%\\s.bat", false, L""},
        {L"C:\\windows\\system32\\cmd.exe", L"C:\\a\"b.bat", false, L""},
        {L"C:\\x\" /k \"C:\\cmd.exe", L"C:\\s.bat", false, L""},
        {L"", L"C:\\s.bat", false, L""},
        {L"C:\\windows\\system32\\cmd.exe", L"", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::wstring line = L"stale";
        EXPECT_EQ(BuildSelfRemovalCommand(c.interpreter, c.script, line), c.ok);
        EXPECT_EQ(line, c.line);
    }
}

TEST(SelfRemovalCommand, InterpreterIsTheSystemFoldersWhateverComspecSays) {
    TempFolder temp(L"sr-comspec");
    const std::wstring standIn = temp / L"cmd.exe";
    ASSERT_TRUE(WriteFileBytes(standIn, "MZ"));
    EnvironmentGuard comspec(L"COMSPEC", standIn.c_str());
    EnvironmentGuard path(L"PATH", temp.Path().c_str());

    wchar_t system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const std::wstring interpreter = CommandInterpreterPath();
    EXPECT_EQ(interpreter, std::wstring(system, length) + L"\\cmd.exe");
    EXPECT_TRUE(PathExists(interpreter));
}

// ---- The script's name -----------------------------------------------------------------------

TEST(SelfRemovalScriptName, NumberIsHundredthsOfASecondCutTo32BitsModulo50000) {
    constexpr std::uint64_t kHundredth = 100000;
    EXPECT_EQ(ScriptNumberFromTime(0), 0u);
    EXPECT_EQ(ScriptNumberFromTime(kHundredth - 1), 0u);
    EXPECT_EQ(ScriptNumberFromTime(377 * kHundredth), 377u);
    EXPECT_EQ(ScriptNumberFromTime(50377 * kHundredth + 99999), 377u);
    // Only the low 32 bits of the hundredths count: 2^32 + 7 gives 7.
    EXPECT_EQ(ScriptNumberFromTime(((std::uint64_t{1} << 32) + 7) * kHundredth), 7u);
    // 2^32 - 1 = 4294967295, modulo 50000: 17295.
    EXPECT_EQ(ScriptNumberFromTime(0xFFFFFFFFull * kHundredth), 17295u);
}

TEST(SelfRemovalScriptName, TakesTheFirstNumberWhoseNameIsFree) {
    TempFolder temp(L"sr-name");
    const std::wstring folder = temp.Path() + L"\\";
    EXPECT_EQ(FindScriptName(folder, 812, 377), folder + L"Zov$Uninstall812.377.bat");

    ASSERT_TRUE(WriteFileBytes(folder + L"Zov$Uninstall812.377.bat", ""));
    EXPECT_EQ(FindScriptName(folder, 812, 377), folder + L"Zov$Uninstall812.378.bat");
    // A folder of that name counts as taken too.
    ASSERT_TRUE(CreateDirectoryW((folder + L"Zov$Uninstall812.378.bat").c_str(), nullptr));
    EXPECT_EQ(FindScriptName(folder, 812, 377), folder + L"Zov$Uninstall812.379.bat");
    // Another process id is another name.
    EXPECT_EQ(FindScriptName(folder, 813, 377), folder + L"Zov$Uninstall813.377.bat");
}

TEST(SelfRemovalScriptName, NoNameWhenAllThousandAreTaken) {
    TempFolder temp(L"sr-full");
    const std::wstring folder = temp.Path() + L"\\";
    for (unsigned i = 0; i < kScriptNameTries; ++i)
        ASSERT_TRUE(
            WriteFileBytes(folder + L"Zov$Uninstall5." + std::to_wstring(49999 + i) + L".bat", ""));
    EXPECT_EQ(FindScriptName(folder, 5, 49999), L"");
    EXPECT_EQ(FindScriptName(folder, 5, 49998), folder + L"Zov$Uninstall5.49998.bat");
}

// ---- The temporary folder --------------------------------------------------------------------

std::wstring SystemTempPath() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring path(buffer, n);
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

class TempFolderSetting : public testing::Test {
  protected:
    void SetValue(std::wstring_view value) {
        ASSERT_EQ(
            test::WriteString(HKEY_CURRENT_USER, L"Software\\Tolvik\\Paths", L"TempFolder", value),
            ERROR_SUCCESS);
    }

    ScratchRegKey product_{HKEY_CURRENT_USER, L"Software\\Tolvik"};
    TempFolder temp_{L"sr-temp"};
};

TEST_F(TempFolderSetting, ExpandsEnvironmentVariablesAndEndsInABackslash) {
    ASSERT_TRUE(CreateDirectoryW((temp_ / L"sub").c_str(), nullptr));
    EnvironmentGuard variable(L"TOLVIK_SR_TEST", temp_.Path().c_str());
    SetValue(L"%TOLVIK_SR_TEST%\\sub");
    EXPECT_EQ(GetTempFolder(), temp_.Path() + L"\\sub\\");
    // A trailing backslash is not doubled.
    SetValue(L"%TOLVIK_SR_TEST%\\sub\\");
    EXPECT_EQ(GetTempFolder(), temp_.Path() + L"\\sub\\");
}

TEST_F(TempFolderSetting, FallsBackToTheSystemTemporaryPath) {
    const std::wstring system = SystemTempPath();
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(GetTempFolder(), system); // no value
    const std::wstring values[] = {
        L"",
        temp_ / L"missing",
        L"%TOLVIK_SR_UNDEFINED%\\x",
    };
    for (const std::wstring& value : values) {
        SCOPED_TRACE(testing::Message() << "value " << testing::PrintToString(value));
        SetValue(value);
        EXPECT_EQ(GetTempFolder(), system);
    }
}

TEST_F(TempFolderSetting, WithoutASystemTemporaryPathTheFolderIsZovtemp) {
    // A TMP that does not fit 261 characters: GetTempPathW fails (Wine) or reports the size it
    // would need (Windows).
    const std::wstring tooLong = L"C:\\" + std::wstring(300, L'a');
    EnvironmentGuard tmp(L"TMP", tooLong.c_str());
    wchar_t probe[kTempPathBufferSize];
    const DWORD length = GetTempPathW(static_cast<DWORD>(kTempPathBufferSize), probe);
    ASSERT_TRUE(length == 0 || length >= kTempPathBufferSize) << length;
    EXPECT_EQ(GetTempFolder(), L"\\zovtemp\\");
    // An existing configured folder still wins.
    SetValue(temp_.Path());
    EXPECT_EQ(GetTempFolder(), temp_.Path() + L"\\");
}

} // namespace
} // namespace tolvik
