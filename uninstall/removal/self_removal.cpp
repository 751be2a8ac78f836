#include "removal/self_removal.h"

#include <climits>

#include "files/file.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "storage/registry.h"
#include "support/handles.h"

namespace tolvik {

namespace {

// COMSPEC is first read into a buffer of this many characters, terminator included.
constexpr DWORD kComspecBufferSize = 260;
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
    const bool withFolder = EncodeScriptPath(paths.installationFolder, codePage, folder);
    const bool withScript = EncodeScriptPath(paths.script, codePage, script);

    std::string text;
    AppendQuoted(text, executable);
    text += " /wait\r\n";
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
    }
    text += ":done\r\n";
    if (!silent) {
        text += "if exist ";
        AppendQuoted(text, executable);
        text += ' ';
        AppendQuoted(text, executable);
        text += " /warning\r\n";
    }
    if (withScript) {
        text += "del ";
        AppendQuoted(text, script);
        text += "\r\n";
    }
    out = std::move(text);
    return true;
}

bool BuildSelfRemovalCommand(std::wstring_view comspec, std::wstring_view script,
                             std::wstring& out) {
    out.clear();
    if (comspec.empty() || !CanNameOnCommandLine(script))
        return false;
    std::wstring line;
    if (comspec.find(L'"') == comspec.npos) {
        line += L'"';
        line += comspec;
        line += L'"';
    } else {
        line += comspec;
    }
    line += L" /v:off /c \"\"";
    line += script;
    line += L"\"\"";
    out = std::move(line);
    return true;
}

void StartSelfRemoval(const std::wstring& executable, const std::wstring& installationFolder,
                      bool silent) noexcept {
    try {
        // "del" given a folder would empty it: only ever name the file that is running.
        DWORD attributes = GetFileAttr(executable);
        if (attributes == INVALID_FILE_ATTRIBUTES || IsDirAttr(attributes))
            return;

        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const std::uint64_t fileTime =
            (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
        const std::wstring scriptPath =
            FindScriptName(GetTempFolder(), GetCurrentProcessId(), ScriptNumberFromTime(fileTime));
        if (scriptPath.empty())
            return;

        // A created file that is not closed is deleted when the object goes: every return
        // before Close below leaves nothing behind.
        File file;
        if (!file.Create(scriptPath, ModeWrite))
            return;
        file.DisableErrorReports();

        const UINT codePage = GetOEMCP();
        SelfRemovalPaths paths;
        paths.executable = ScriptPathForm(executable, codePage);
        paths.installationFolder = ScriptPathForm(installationFolder, codePage);
        paths.script = ScriptPathForm(scriptPath, codePage);
        std::string text;
        if (!BuildSelfRemovalScript(paths, silent, codePage, text))
            return;

        // The short form of a script path holding "%" usually has none.
        std::wstring commandScript = scriptPath;
        if (!CanNameOnCommandLine(commandScript))
            commandScript = ShortPath(scriptPath);
        if (!CanNameOnCommandLine(commandScript))
            return;

        const bool written = file.Write(text.data(), text.size());
        file.Close();
        if (!written)
            return;

        std::wstring comspec(kComspecBufferSize, L'\0');
        DWORD length =
            GetEnvironmentVariableW(L"COMSPEC", comspec.data(), static_cast<DWORD>(comspec.size()));
        for (int attempt = 0; attempt < kReadAttempts && length >= comspec.size(); ++attempt) {
            comspec.assign(length, L'\0');
            length = GetEnvironmentVariableW(L"COMSPEC", comspec.data(),
                                             static_cast<DWORD>(comspec.size()));
        }
        if (length == 0 || length >= comspec.size())
            return;
        comspec.resize(length);

        std::wstring commandLine;
        if (!BuildSelfRemovalCommand(comspec, commandScript, commandLine))
            return;

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        // The script inherits the parent of the installation folder as its current directory,
        // so it does not hold the folder it removes.
        SetCurrentDir(L"..");
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            UniqueHandleKernel processHandle(process.hProcess);
            UniqueHandleKernel threadHandle(process.hThread);
        }
    } catch (...) {
        // Out of memory: no script; the executable and the folder stay.
    }
}

} // namespace tolvik
