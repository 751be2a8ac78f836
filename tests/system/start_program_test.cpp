// Starting a program by its full path: the stand-in records the command line it got, its own
// path and the process that started it. (Wine does not pass the error mode on to a new process,
// so what the program inherits cannot be seen here; that this process keeps its own can.)
#include "system/launch.h"

#include "common/fixtures.h"
#include "common/start_records.h"
#include "files/paths.h"
#include "support/handles.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvik;
using namespace tolvik::test;

namespace {

struct StartCase {
    const wchar_t* arguments;
    const wchar_t* tail; // what follows the quoted path on the command line
};

// A path with blanks is quoted, so the arguments reach the program as given; this process keeps
// its own error mode.
TEST(StartProgram, StartsTheProgramAtItsFullPath) {
    TempFolder folder(L"with blanks");
    ASSERT_TRUE(CreateDirectoryW((folder / L"Program Files").c_str(), nullptr));
    RecordingProgram program(folder / L"Program Files\\Tolvik Stand-in.exe");
    ASSERT_TRUE(program.copied && program.recording);
    const StartCase cases[] = {
        {L"", L""},
        {L"-install -extall", L" -install -extall"},
        {L"\"a b\" c", L" \"a b\" c"},
    };
    const UINT ownMode = GetErrorMode();
    for (const StartCase& c : cases) {
        ASSERT_TRUE(WriteFileBytes(program.record, ""));
        UniqueHandleKernel process;
        EXPECT_EQ(StartProgram(program.program, c.arguments, SW_SHOWNORMAL, &process), 0u);
        ASSERT_TRUE(process);
        EXPECT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
        EXPECT_EQ(GetErrorMode(), ownMode);

        const std::vector<StartRecord> starts = program.Starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].commandLine, L"\"" + program.program + L"\"" + c.tail);
        EXPECT_TRUE(SameText(starts[0].program, program.program));
        EXPECT_EQ(starts[0].parent, GetCurrentProcessId());
    }
}

struct RefusedCase {
    const wchar_t* program; // relative to the scratch folder when it begins with "+"
    DWORD error;
};

// Only a full path names the program: a bare name is not looked for in the current directory
// (which here holds a program of that name) or along the search path.
TEST(StartProgram, RefusesWhatIsNotAFullPathToAProgram) {
    TempFolder folder(L"decoy");
    RecordingProgram decoy(folder / L"Tolvik.exe");
    ASSERT_TRUE(decoy.copied && decoy.recording);
    ASSERT_TRUE(WriteFileBytes(folder / L"Text.exe", "not a program"));
    CurrentDirScope currentDir(folder.Path());
    ASSERT_TRUE(currentDir.Changed());
    const RefusedCase cases[] = {
        {L"Tolvik.exe", ERROR_BAD_PATHNAME},    {L".\\Tolvik.exe", ERROR_BAD_PATHNAME},
        {L"C:Tolvik.exe", ERROR_BAD_PATHNAME},  {L"", ERROR_BAD_PATHNAME},
        {L"+\"Tolvik.exe", ERROR_BAD_PATHNAME}, {L"+Missing.exe", ERROR_FILE_NOT_FOUND},
        {L"+Text.exe", ERROR_BAD_EXE_FORMAT},
    };
    for (const RefusedCase& c : cases) {
        std::wstring program = c.program;
        if (!program.empty() && program[0] == L'+')
            program = folder / program.substr(1);
        SCOPED_TRACE(testing::Message() << program.c_str());
        // A handle held before the call is given up even when nothing starts.
        UniqueHandleKernel process(OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId()));
        ASSERT_TRUE(process);
        EXPECT_EQ(StartProgram(program, L"", SW_SHOWNORMAL, &process), c.error);
        EXPECT_FALSE(process);
    }
    Sleep(500); // a wrongly started decoy would have recorded itself by now
    EXPECT_TRUE(decoy.Starts().empty());
}

// Sets a value under HKEY_CURRENT_USER\Environment, which Windows (and Wine) build every user
// process's environment from, and removes it again.
class UserVariable {
  public:
    UserVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        set_ = WriteString(HKEY_CURRENT_USER, L"Environment", name_, value) == ERROR_SUCCESS;
    }
    UserVariable(const UserVariable&) = delete;
    UserVariable& operator=(const UserVariable&) = delete;
    ~UserVariable() { RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name_.c_str()); }
    bool Set() const { return set_; }

  private:
    std::wstring name_;
    bool set_ = false;
};

// The started program gets the system's environment, not the user's nor this process's, and the
// folder it is given (or its own) as its current directory, whatever this process's is.
TEST(StartProgram, ChildGetsTheSystemEnvironmentAndAnExplicitFolder) {
    TempFolder folder(L"environment");
    ASSERT_TRUE(CreateDirectoryW((folder / L"bin").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder / L"work").c_str(), nullptr));
    RecordingProgram program(folder / L"bin\\ZovExtInstaller.exe");
    ASSERT_TRUE(program.copied && program.recording);
    const std::wstring report = folder / L"bin\\ZovExtInstaller.environment";
    UserVariable user(L"TOLVIK_USER_VARIABLE", L"from the user");
    ASSERT_TRUE(user.Set());
    ASSERT_TRUE(SetEnvironmentVariableW(L"TOLVIK_OWN_VARIABLE", L"from the parent"));
    CurrentDirScope currentDir(folder.Path());
    ASSERT_TRUE(currentDir.Changed());

    const struct {
        std::wstring folder;   // given to StartProgram
        std::wstring expected; // the child's current directory
    } cases[] = {{L"", folder / L"bin"}, {folder / L"work", folder / L"work"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.folder));
        ASSERT_TRUE(WriteFileBytes(report, ""));
        UniqueHandleKernel process;
        ASSERT_EQ(StartProgram(program.program, L"", SW_HIDE, &process, c.folder), 0u);
        EXPECT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);

        std::vector<std::wstring> lines;
        for (const std::string& line : ReadFileLines(report))
            lines.push_back(FromUtf8(line));
        ASSERT_FALSE(lines.empty());
        std::wstring current = lines.front();
        if (current.size() > 4 && current.back() == L'\\')
            current.pop_back();
        EXPECT_TRUE(SameText(current, L"cd=" + c.expected)) << testing::PrintToString(current);
        bool systemRoot = false;
        for (const std::wstring& line : lines) {
            EXPECT_NE(line.find(L"TOLVIK_USER_VARIABLE"), 0u) << "the user's variable came along";
            EXPECT_NE(line.find(L"TOLVIK_OWN_VARIABLE"), 0u)
                << "this process's variable came along";
            systemRoot = systemRoot || CompareNoCaseN(line, L"SystemRoot=", 11) == 0;
        }
        EXPECT_TRUE(systemRoot) << "the system's variables are there";
    }
    SetEnvironmentVariableW(L"TOLVIK_OWN_VARIABLE", nullptr);
}

} // namespace
