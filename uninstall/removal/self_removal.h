// The program's temporary folder, and the batch script that removes the uninstaller's executable
// and the installation folder after the uninstaller has ended.
//
// An elevated uninstaller writes the script into a private folder of its own (private_folder.h)
// and never into the user's temporary folder: the user could change the script there before the
// elevated interpreter runs it. The interpreter is always the system folder's cmd.exe, never the
// one the COMSPEC variable names, which the user can set.
//
// The script runs in cmd.exe, which reads a batch file in the OEM code page, expands "%" even
// inside double quotes and treats "?" and "*" as wildcards even inside double quotes. So every
// path goes into the script in a form that cmd reads back as exactly that path: "%" doubled,
// encoded in the OEM code page only when it converts exactly, else as its 8.3 short form when
// that one does, else not at all. A path is never written approximately: a character the code
// page lacks could otherwise become "?" and the "del" would match other files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvik {

// GetTempPathW is asked with a buffer of this many characters, terminator included.
inline constexpr std::size_t kTempPathBufferSize = 261;
// The folder used when Windows cannot tell its temporary path.
inline constexpr std::wstring_view kFallbackTempFolder = L"\\zovtemp\\";

// Script names are tried with the numbers start + 0 ... start + kScriptNameTries - 1.
inline constexpr unsigned kScriptNameTries = 1000;
// The start number is the time in hundredths of a second, cut to 32 bits, modulo this.
inline constexpr std::uint32_t kScriptNumberRange = 50000;
// The script tries this many times to delete the executable and remove the folder.
inline constexpr int kScriptRemovalAttempts = 5;
// Longest path, in script bytes ("%" doubled), that goes into the script. The longest line names
// the executable twice and so stays well within cmd's limit of 8191 characters per line; a longer
// line would be cut, and its remainder run as a command of its own.
inline constexpr std::size_t kScriptPathMaxBytes = 4000;

// The program's temporary folder, always ending in a backslash: the "TempFolder" value under
// "Paths" (environment variables expanded) when it names something that exists, else the
// system's temporary path, else "\zovtemp\".
std::wstring GetTempFolder();

// The start number for script names from a file time (100-nanosecond units since 1601).
std::uint32_t ScriptNumberFromTime(std::uint64_t fileTime) noexcept;

// tempFolder (ending in a backslash) + "Zov$Uninstall<processId>.<start + i>.bat" for the first i
// whose name does not exist; empty when all kScriptNameTries names exist.
std::wstring FindScriptName(const std::wstring& tempFolder, DWORD processId, std::uint32_t start);

// The bytes that make cmd, reading a batch file in codePage, see exactly path inside double
// quotes: "%" doubled, then converted. False (out empty) when the path is empty, holds a
// character no file name holds ('"', '*', '?', a control character), does not convert exactly
// (round trip included), or takes more than kScriptPathMaxBytes bytes.
[[nodiscard]] bool EncodeScriptPath(std::wstring_view path, UINT codePage, std::string& out);

// The form of path to write into a script for codePage: path itself when EncodeScriptPath takes
// it, else its 8.3 short form (GetShortPathNameW; the path must exist) when that one is taken,
// else path unchanged (which EncodeScriptPath then refuses).
std::wstring ScriptPathForm(const std::wstring& path, UINT codePage);

// The paths a self-removal script names, each in the form it is to be written in.
struct SelfRemovalPaths {
    std::wstring executable;         // the uninstaller's executable
    std::wstring installationFolder; // without a trailing backslash
    std::wstring script;             // the script file itself
    std::wstring scriptFolder{};     // the private folder holding the script; empty for none
    std::wstring list{};             // the installed file list; empty for none
    std::wstring pause{};            // the system's ping.exe, for a pause; empty for none
};

// The script text for cmd reading it in codePage: lines end with CR LF; no byte-order mark, no
// terminating zero. With a list, the line after the pause deletes it: the list is the record of
// the job, kept until the uninstaller has ended, so that a run cut short can be run again. A
// list, folder or script path that EncodeScriptPath refuses is left out with its
// lines ("rd", the final "del"), so that file or folder simply stays. False (out empty) when the
// executable's path is refused: every line concerns it, so there is no script at all.
// With a pause program, each attempt ends with a pause of about one second ("<ping>" -n 2
// 127.0.0.1 >nul), so that a virus scanner or the system, holding the just-ended executable or the
// folder for a moment, does not use up the attempts; and after the warning line "rd" of the folder
// is tried again, as long as the folder exists, with the same pause: a folder that still holds
// other files stays (rd without /s never forces it).
// With a script folder the last line also removes it: "del "<script>" & rd "<folder>"". cmd reads
// a whole line before running it and, on Windows, does not hold the batch file between lines, so
// the folder is empty and free by the time "rd" runs.
[[nodiscard]] bool BuildSelfRemovalScript(const SelfRemovalPaths& paths, bool silent, UINT codePage,
                                          std::string& out);

// The command interpreter: cmd.exe in the system folder (GetSystemDirectoryW); empty when
// Windows cannot tell.
std::wstring CommandInterpreterPath();

// The system folder's ping.exe, found as CommandInterpreterPath finds cmd.exe: the script pauses
// with it (Windows has timeout.exe, but not every system does). Empty when Windows cannot tell.
std::wstring PausePath();

// The interpreter's arguments for running script: /d /v:off /c ""<script>"". False (out empty)
// for an empty script or one holding '%' or '"'.
[[nodiscard]] bool SelfRemovalArguments(std::wstring_view script, std::wstring& out);

// The command line that runs script through the command interpreter at interpreter (a full path,
// also given to CreateProcessW as the application name):
//   "<interpreter>" /d /v:off /c ""<script>""
// "/d" skips the AutoRun commands in the registry (the user's own among them); delayed expansion
// is switched off (it would eat the "!" of paths), and the outer pair of quotes makes cmd keep the
// inner pair whatever the path holds ("&", "(", spaces). False (out empty) for an empty
// interpreter or script, an interpreter path holding '"', or a script path holding '%' (cmd would
// expand it) or '"'.
[[nodiscard]] bool BuildSelfRemovalCommand(std::wstring_view interpreter, std::wstring_view script,
                                           std::wstring& out);

// Writes the self-removal script and starts it hidden; the caller then ends. executable: the
// uninstaller's full path; installationFolder: its folder without a trailing backslash;
// silent: no warning when the executable cannot be deleted; installedList: the installed file
// list, which the script deletes first (left alone when empty or not a plain file).
// Elevated (IsProcessElevated), the script goes into a new private folder under the Windows
// folder's "Temp" (private_folder.h), which the script removes at its end; not elevated, it goes
// into GetTempFolder. The interpreter starts through StartProgram: the system's environment, and
// the parent of the installation folder as its current directory, which this process takes as
// well. Every failure is silent: the executable and the folder then stay.
void StartSelfRemoval(const std::wstring& executable, const std::wstring& installationFolder,
                      bool silent, const std::wstring& installedList = {}) noexcept;

} // namespace tolvik
