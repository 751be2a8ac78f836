#include "removal/self_removal.h"

#include <climits>
#include <new>

#include "files/file_system.h"
#include "files/paths.h"
#include "places/places.h"
#include "places/private_folder.h"
#include "removal/kill_point.h"
#include "storage/registry.h"
#include "support/handles.h"
#include "system/launch.h"

namespace tolvik {

namespace {

// A value that changes size between the size query and the read is asked for again this often.
constexpr int kReadAttempts = 4;

std::wstring ExpandEnvironment(const std::wstring& text, bool& expanded) {
    expanded = false;
    DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    for (int attempt = 0; attempt < kReadAttempts && size != 0; ++attempt) {
        std::wstring buffer(size, L'\0');
        DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size);
        if (needed == 0)
            break;
        if (needed <= size) {
            expanded = true;
            return std::wstring(buffer.c_str());
        }
        size = needed;
    }
    return {};
}

std::wstring SystemTempFolder() {
    std::wstring buffer(kTempPathBufferSize, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the length leaves room for the terminator; a larger one is the size needed.
    if (length == 0 || length >= buffer.size())
        return std::wstring(kFallbackTempFolder);
    buffer.resize(length);
    if (buffer.empty())
        return std::wstring(kFallbackTempFolder);
    return buffer;
}

// The short 8.3 form of an existing path; empty when Windows cannot tell.
std::wstring ShortPath(const std::wstring& path) {
    DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    for (int attempt = 0; attempt < kReadAttempts && size != 0; ++attempt) {
        std::wstring buffer(size, L'\0');
        DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), size);
        if (length == 0)
            break;
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        size = length;
    }
    return {};
}

// A character no Windows file name holds, and that would change the meaning of a script line or
// a command line: a quote ends the quoted path, "*" and "?" are wildcards, a line break starts a
// new command.
bool IsForbiddenPathChar(wchar_t c) {
    return c < L' ' || c == L'"' || c == L'*' || c == L'?';
}

// Converts text into codePage; false unless every character converted exactly.
bool ConvertExactly(const std::wstring& text, UINT codePage, std::string& out) {
    out.clear();
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int units = static_cast<int>(text.size());
    // Code pages such as UTF-8 take neither WC_NO_BEST_FIT_CHARS nor the default-character
    // report; for them the round trip below is the whole check.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultReport = &usedDefault;
    int size = WideCharToMultiByte(codePage, flags, text.data(), units, nullptr, 0, nullptr,
                                   usedDefaultReport);
    if (size == 0) {
        DWORD error = GetLastError();
        if (error != ERROR_INVALID_FLAGS && error != ERROR_INVALID_PARAMETER)
            return false;
        flags = 0;
        usedDefaultReport = nullptr;
        size =
            WideCharToMultiByte(codePage, flags, text.data(), units, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0 || static_cast<std::size_t>(size) > kScriptPathMaxBytes)
        return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    usedDefault = FALSE;
    if (WideCharToMultiByte(codePage, flags, text.data(), units, bytes.data(), size, nullptr,
                            usedDefaultReport) != size ||
        usedDefault)
        return false;

    // What cmd reads back must be the text itself: no best-fit substitute, no default character.
    int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (back != units)
        return false;
    std::wstring roundTrip(static_cast<std::size_t>(back), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, roundTrip.data(),
                            back) != back ||
        roundTrip != text)
        return false;
    out = std::move(bytes);
    return true;
}

// cmd expands "%" on its command line too (there is no escape for it inside quotes), and a quote
// would end the quoted path.
bool CanNameOnCommandLine(std::wstring_view script) {
    return !script.empty() && script.find_first_of(L"%\"") == script.npos;
}

void AppendQuoted(std::string& text, const std::string& path) {
    text += '"';
    text += path;
    text += '"';
}

} // namespace

std::wstring GetTempFolder() {
    std::wstring folder;
    GetRegString(L"Paths", L"TempFolder", folder, L"");
    if (!folder.empty()) {
        bool expanded = false;
        std::wstring result = ExpandEnvironment(folder, expanded);
        if (expanded)
            folder = std::move(result);
    }
    if (folder.empty() || !FileExists(folder))
        folder = SystemTempFolder();
    AddEndSlash(folder);
    return folder;
}

std::uint32_t ScriptNumberFromTime(std::uint64_t fileTime) noexcept {
    const auto hundredths = static_cast<std::uint32_t>(fileTime / 100000);
    return hundredths % kScriptNumberRange;
}

std::wstring FindScriptName(const std::wstring& tempFolder, DWORD processId, std::uint32_t start) {
    const std::wstring stem = tempFolder + L"Zov$Uninstall" + std::to_wstring(processId) + L".";
    for (unsigned i = 0; i < kScriptNameTries; ++i) {
        std::wstring name = stem + std::to_wstring(std::uint64_t{start} + i) + L".bat";
        if (!FileExists(name))
            return name;
    }
    return {};
}

bool EncodeScriptPath(std::wstring_view path, UINT codePage, std::string& out) {
    out.clear();
    if (path.empty() || path.size() > kScriptPathMaxBytes)
        return false;
    std::wstring text;
    text.reserve(path.size() + 8);
    for (wchar_t c : path) {
        if (IsForbiddenPathChar(c))
            return false;
        text += c;
        if (c == L'%')
            text += L'%'; // cmd reads "%%" in a batch file as one "%"
    }
    return ConvertExactly(text, codePage, out);
}

std::wstring ScriptPathForm(const std::wstring& path, UINT codePage) {
    std::string bytes;
    if (EncodeScriptPath(path, codePage, bytes))
        return path;
    std::wstring shortForm = ShortPath(path);
    if (!shortForm.empty() && EncodeScriptPath(shortForm, codePage, bytes))
        return shortForm;
    return path;
}

bool BuildSelfRemovalScript(const SelfRemovalPaths& paths, bool silent, UINT codePage,
                            std::string& out) {
    out.clear();
    std::string executable;
    std::string folder;
    std::string script;
    if (!EncodeScriptPath(paths.executable, codePage, executable))
        return false;
    std::string scriptFolder;
    std::string list;
    const bool withList = !paths.list.empty() && EncodeScriptPath(paths.list, codePage, list);
    const bool withFolder = EncodeScriptPath(paths.installationFolder, codePage, folder);
    const bool withScript = EncodeScriptPath(paths.script, codePage, script);
    const bool withScriptFolder =
        !paths.scriptFolder.empty() && EncodeScriptPath(paths.scriptFolder, codePage, scriptFolder);
    std::string pause;
    const bool withPause = !paths.pause.empty() && EncodeScriptPath(paths.pause, codePage, pause);

    std::string text;
    const auto appendPause = [&] {
        if (!withPause)
            return;
        AppendQuoted(text, pause);
        text += " -n 2 127.0.0.1 >nul\r\n";
    };
    AppendQuoted(text, executable);
    text += " /wait\r\n";
    if (withList) {
        text += "del ";
        AppendQuoted(text, list);
        text += "\r\n";
    }
    for (int attempt = 0; attempt < kScriptRemovalAttempts; ++attempt) {
        text += "del ";
        AppendQuoted(text, executable);
        text += "\r\n";
        if (withFolder) {
            text += "rd ";
            AppendQuoted(text, folder);
            text += "\r\n";
        }
        text += "if not exist ";
        AppendQuoted(text, executable);
        text += " goto done\r\n";
        appendPause();
    }
    text += ":done\r\n";
    if (!silent) {
        text += "if exist ";
        AppendQuoted(text, executable);
        text += ' ';
        AppendQuoted(text, executable);
        text += " /warning\r\n";
    }
    if (withPause && withFolder) {
        for (int attempt = 0; attempt < kScriptRemovalAttempts; ++attempt) {
            text += "if not exist ";
            AppendQuoted(text, folder);
            text += " goto removed\r\n";
            text += "rd ";
            AppendQuoted(text, folder);
            text += "\r\n";
            appendPause();
        }
        text += ":removed\r\n";
    }
    if (withScript) {
        text += "del ";
        AppendQuoted(text, script);
        // One line: it is read whole before the script is gone.
        if (withScriptFolder) {
            text += " & rd ";
            AppendQuoted(text, scriptFolder);
        }
        text += "\r\n";
    }
    out = std::move(text);
    return true;
}

std::wstring CommandInterpreterPath() {
    const std::wstring folder = GetSystemFolder();
    return folder.empty() ? std::wstring() : MakePath(folder, L"cmd.exe");
}

std::wstring PausePath() {
    const std::wstring folder = GetSystemFolder();
    return folder.empty() ? std::wstring() : MakePath(folder, L"PING.EXE");
}

bool SelfRemovalArguments(std::wstring_view script, std::wstring& out) {
    out.clear();
    if (!CanNameOnCommandLine(script))
        return false;
    out = L"/d /v:off /c \"\"";
    out += script;
    out += L"\"\"";
    return true;
}

bool BuildSelfRemovalCommand(std::wstring_view interpreter, std::wstring_view script,
                             std::wstring& out) {
    out.clear();
    std::wstring arguments;
    if (interpreter.empty() || !SelfRemovalArguments(script, arguments))
        return false;
    return QuotedCommandLine(interpreter, arguments, out);
}

namespace {

// The script as written, and what is needed to start it or to take it away again.
struct ScriptFile {
    std::wstring path;               // the script file; empty until it was created
    std::wstring commandScript;      // its form on the interpreter's command line
    std::wstring privateFolder;      // the private folder holding it, once found to be ours
    UniqueHandleKernel folderHandle; // keeps the private folder in place until the start
};

std::uint32_t ScriptNumberNow() noexcept {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ScriptNumberFromTime((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

// The script's text for the paths (in their plain forms), and the form of the script's path for
// the command line. False when there is no text, or when the script cannot be named on the
// command line.
bool ScriptContent(const SelfRemovalPaths& plain, bool silent, std::string& text,
                   std::wstring& commandScript) {
    const UINT codePage = GetOEMCP();
    SelfRemovalPaths paths;
    paths.executable = ScriptPathForm(plain.executable, codePage);
    paths.installationFolder = ScriptPathForm(plain.installationFolder, codePage);
    paths.script = ScriptPathForm(plain.script, codePage);
    if (!plain.scriptFolder.empty())
        paths.scriptFolder = ScriptPathForm(plain.scriptFolder, codePage);
    if (!plain.list.empty())
        paths.list = ScriptPathForm(plain.list, codePage);
    if (!plain.pause.empty())
        paths.pause = ScriptPathForm(plain.pause, codePage);
    if (!BuildSelfRemovalScript(paths, silent, codePage, text))
        return false;
    // The short form of a script path holding "%" usually has none.
    commandScript = plain.script;
    if (!CanNameOnCommandLine(commandScript))
        commandScript = ShortPath(plain.script);
    return CanNameOnCommandLine(commandScript);
}

// The place of a script file: its folder, taken as it stands, and its name.
Place ScriptPlace(const std::wstring& scriptPath) {
    std::wstring folder = scriptPath;
    RemoveNameFromPath(folder);
    return {folder, GetFileName(scriptPath)};
}

// Not elevated: the script goes into the program's temporary folder, as a new file. A file that
// could not be written whole goes again.
bool WriteTempScript(SelfRemovalPaths paths, bool silent, ScriptFile& script) {
    const std::wstring scriptPath =
        FindScriptName(GetTempFolder(), GetCurrentProcessId(), ScriptNumberNow());
    if (scriptPath.empty())
        return false;
    // The file is there before its text is made: the text may name it by its short form.
    const Place place = ScriptPlace(scriptPath);
    if (!WriteNewPlaceFile(place, {}))
        return false;
    std::string text;
    paths.script = scriptPath;
    if (!ScriptContent(paths, silent, text, script.commandScript) || !WritePlaceFile(place, text)) {
        (void)DeletePlaceFile(place);
        return false;
    }
    script.path = scriptPath;
    return true;
}

// Elevated: the script goes into a new private folder under the Windows folder's "Temp", as a
// new file. What was made here is taken away again by DiscardPrivateScript.
bool WritePrivateScript(SelfRemovalPaths paths, bool silent, ScriptFile& script) {
    std::wstring folder;
    if (CreatePrivateFolder(MachineTempFolder(), RandomPrivateFolderName, folder) != ERROR_SUCCESS)
        return false;
    // Anything but the plain folder just made is not ours: it is left as it is.
    script.folderHandle = OpenPlainFolder(folder);
    if (!script.folderHandle)
        return false;
    script.privateFolder = folder;

    const std::wstring scriptPath =
        FindScriptName(folder + L"\\", GetCurrentProcessId(), ScriptNumberNow());
    if (scriptPath.empty() || !WritePrivateFile(folder, GetFileName(scriptPath), {}))
        return false;
    script.path = scriptPath;
    std::string text;
    paths.script = scriptPath;
    paths.scriptFolder = folder;
    return ScriptContent(paths, silent, text, script.commandScript) &&
           WritePlaceFile(ScriptPlace(scriptPath), text);
}

// Takes away a private script and its folder that will not run. A script in the temporary
// folder stays.
void DiscardPrivateScript(ScriptFile& script) noexcept {
    if (script.privateFolder.empty())
        return;
    try {
        if (!script.path.empty())
            (void)DeletePlaceFile(ScriptPlace(script.path));
        script.folderHandle.Reset();
        (void)RemovePlaceEntry(ScriptPlace(script.privateFolder));
    } catch (const std::bad_alloc&) {
        // The folder stays, and the next elevated run sweeps it.
    }
}

} // namespace

void StartSelfRemoval(const std::wstring& executable, const std::wstring& installationFolder,
                      bool silent, const std::wstring& installedList) noexcept {
    try {
        // "del" given a folder would empty it: only ever name the file that is running.
        DWORD attributes = GetFileAttr(executable);
        if (attributes == INVALID_FILE_ATTRIBUTES || IsDirAttr(attributes))
            return;
        // The same holds for the list: a list that is not a plain file is left alone.
        std::wstring list = installedList;
        if (!list.empty()) {
            attributes = GetFileAttr(list);
            if (attributes == INVALID_FILE_ATTRIBUTES || IsDirAttr(attributes) ||
                IsReparseAttr(attributes))
                list.clear();
        }
        const std::wstring interpreter = CommandInterpreterPath();
        if (interpreter.empty())
            return;

        SelfRemovalPaths paths;
        paths.executable = executable;
        paths.installationFolder = installationFolder;
        paths.list = list;
        paths.pause = PausePath();
        ScriptFile script;
        ScopeExit discard([&script]() noexcept { DiscardPrivateScript(script); });
        const bool written = IsProcessElevated() ? WritePrivateScript(paths, silent, script)
                                                 : WriteTempScript(paths, silent, script);
        if (!written)
            return;
        KillPoint(KillAfterScript);

        std::wstring arguments;
        if (!SelfRemovalArguments(script.commandScript, arguments))
            return;
        // The script starts from the parent of the installation folder, so that it does not hold
        // the folder it removes; this process leaves it as well.
        std::wstring parent = installationFolder;
        RemoveNameFromPath(parent);
        if (parent.empty())
            return;
        SetCurrentDir(parent);
        // Nothing is handed down: the interpreter needs no handle of ours, and none of the
        // user's environment variables.
        if (StartProgram(interpreter, arguments, SW_HIDE, nullptr, parent) != ERROR_SUCCESS)
            return;
        discard.Dismiss();
        // The script's last line removes its private folder. Where the interpreter still holds
        // the script then (Wine does), the folder stays, empty, and the next elevated run sweeps
        // it (SweepPrivateFolders); it is never scheduled by name for the next restart.
    } catch (...) {
        // Out of memory: no script; the executable and the folder stay.
    }
}

} // namespace tolvik
