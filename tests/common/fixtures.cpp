/*
 * Helpers for tests that run against the real file system, registry and processes. They build
 * scratch folders, files and keys and remove them again, read and write files and registry values
 * without the product's own layers, and run child processes with an adjusted environment. Path
 * helpers derive everything from the running executable's folder. Removal is recursive: DeleteTree
 * and DeleteKeyTree each gather a level's entries and recurse before deleting the parent.
 */
#include "common/fixtures.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>

#include <atomic>
#include <map>

namespace tolvik::test {

namespace {

std::wstring LongForm(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC" + path.substr(1);
    return L"\\\\?\\" + path;
}

std::wstring ModuleFolder() {
    // 32768 wide characters is the longest path the API can return; the string is then cut to the
    // length actually written.
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    // Everything before the last backslash, so the folder comes back without a trailing separator.
    return buffer.substr(0, buffer.find_last_of(L'\\'));
}

} // namespace

std::wstring BinDir() {
    return ModuleFolder();
}

const Installation& TestInstallation() {
    // A function-local static, so OpenInstallation runs once per process on first use; its result
    // is ignored and the object is returned either way.
    static const Installation installation = [] {
        Installation opened;
        (void)OpenInstallation(opened);
        return opened;
    }();
    return installation;
}

std::size_t FuzzIterations(std::size_t defaultCount) {
    constexpr unsigned long long kMaxIterations = 1000000;
    wchar_t value[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOLVIK_FUZZ_ITERATIONS", value, 32);
    // Unset, or too long for the 32-character buffer (n is then the size needed): fall back to the
    // default.
    if (n == 0 || n >= 32)
        return defaultCount;
    const unsigned long long parsed = std::wcstoull(value, nullptr, 10);
    // Zero means the default. A value above the cap is clamped, so 5000000 gives 1000000.
    return parsed == 0 ? defaultCount : static_cast<std::size_t>(std::min(parsed, kMaxIterations));
}

std::optional<std::uint32_t> FuzzSeed(std::uint32_t fixedSeed) {
    wchar_t value[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"TOLVIK_FUZZ_SEED", value, 32);
    // Unset: the fixed seed. A value too long for the buffer cannot be a valid seed, so it yields
    // nothing.
    if (n == 0)
        return fixedSeed;
    if (n >= 32)
        return std::nullopt;
    const bool hex = value[0] == L'0' && (value[1] == L'x' || value[1] == L'X');
    const wchar_t* digits = hex ? value + 2 : value;
    // The first character must already be a digit, so the leading spaces or sign that wcstoull
    // would accept are rejected.
    if (!(hex ? std::iswxdigit(digits[0]) : std::iswdigit(digits[0])))
        return std::nullopt;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::wcstoull(digits, &end, hex ? 16 : 10);
    // errno catches overflow of unsigned long long, *end catches trailing characters, and the
    // bound keeps 32 bits. For example "0x1F" parses in base 16 to 31, while "12z" fails.
    if (errno != 0 || *end != L'\0' || parsed > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(parsed);
}

std::wstring BinFile(std::wstring_view name) {
    return BinDir() + L"\\" + std::wstring(name);
}

std::wstring BuildFile(std::wstring_view relative) {
    // bin\ lies in the build tree itself, an installation folder one level further down.
    std::wstring tree = BinDir();
    // Drops the last folder name: build\p\bin gives build\p, and build\p\installation\x gives
    // build\p\installation.
    tree.resize(tree.find_last_of(L'\\'));
    const std::size_t slash = tree.find_last_of(L'\\');
    // Only in the second case is the remaining last name "installation", and it is cut as well, so
    // both cases end at build\p.
    if (_wcsicmp(tree.c_str() + slash + 1, L"installation") == 0)
        tree.resize(slash);
    return tree + L"\\" + std::wstring(relative);
}

TempFolder::TempFolder(std::wstring_view hint) {
    // Shared by all instances and threads; with the process id and a tick value, it keeps names of
    // folders made in the same millisecond apart.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the length without the terminator, so n characters are exactly the
    // path.
    std::wstring base(temp, n);
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    for (;;) {
        path_ = base + std::wstring(hint) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(counter++);
        // Retries with the next counter value only while the name is taken. Any other failure
        // leaves path_ empty, so Path() is empty and the destructor deletes nothing.
        if (CreateDirectoryW(path_.c_str(), nullptr))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            path_.clear();
            break;
        }
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty())
        DeleteTree(path_);
}

std::wstring TempFolder::operator/(std::wstring_view relative) const {
    return path_ + L"\\" + std::wstring(relative);
}

void DeleteTree(const std::wstring& path) {
    std::wstring longPath = LongForm(path);
    DWORD attributes = GetFileAttributesW(longPath.c_str());
    // Nothing there, or unreadable: nothing to delete.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clears read-only and other attributes first, since DeleteFileW and RemoveDirectoryW refuse
    // read-only entries.
    SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(longPath.c_str());
        return;
    }
    // A junction or symbolic-link folder is removed as itself without descending, so the folder it
    // points to is left untouched.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((longPath + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    DeleteTree(path + L"\\" + name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    RemoveDirectoryW(longPath.c_str());
}

bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
    // Share mode 0 opens the file exclusively, and CREATE_ALWAYS truncates an existing file.
    HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    // True only when every byte went out in the one write.
    return ok && written == bytes.size();
}

bool WriteFileText(const std::wstring& path, std::wstring_view utf16) {
    // Writes the UTF-16 code units as raw little-endian bytes, with no byte-order mark added.
    return WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(utf16.data()),
                                                 utf16.size() * sizeof(wchar_t)));
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing for read, write and delete lets it read a file another process still holds open,
    // such as a live log.
    HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string result;
    char buffer[65536];
    DWORD n = 0;
    // Stops at end of file (zero bytes read) or on a read error, keeping what was read so far.
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        result.append(buffer, n);
    CloseHandle(h);
    return result;
}

std::set<std::wstring> Trustees(const std::wstring& path) {
    std::set<std::wstring> trustees;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On success descriptor is allocated by the call and dacl points into it, so it is freed once
    // the loop ends.
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return trustees;
    // A null DACL gives no entries and so an empty set.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        wchar_t* sid = nullptr;
        // Reads each entry's SID at the SidStart position of the allowed-entry layout, whatever
        // its type; the set merges duplicate trustees.
        if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
            trustees.insert(sid);
            LocalFree(sid);
        }
    }
    LocalFree(descriptor);
    return trustees;
}

std::vector<std::wstring> NamesMatching(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.emplace_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::vector<std::string> ReadFileLines(const std::wstring& path) {
    const std::string text = ReadFileBytes(path);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // Only CR LF ends a line, and a bare LF stays inside it. "a\r\n\r\nb" gives "a", "" and
        // "b", while a final CR LF adds no empty line.
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> AwaitFileLines(const std::wstring& path) {
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> lines = ReadFileLines(path);
        if (!lines.empty())
            return lines;
        Sleep(50);
    }
    return {};
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ScratchRegKey::ScratchRegKey(HKEY root, std::wstring path, REGSAM view)
    : root_(root), path_(std::move(path)), view_(view) {
    DeleteKeyTree(root_, path_, view_);
}

ScratchRegKey::~ScratchRegKey() {
    DeleteKeyTree(root_, path_, view_);
}

ReadOnlyKey::ReadOnlyKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
    // Replaces the key's list with a protected one that grants everyone read access to the key and
    // its subkeys.
    done_ = SetDacl(L"D:P(A;OICI;KR;;;WD)");
}

ReadOnlyKey::~ReadOnlyKey() {
    // This grants everyone full key access rather than putting back the list from before, which is
    // enough for the key to be deleted.
    SetDacl(L"D:P(A;OICI;KA;;;WD)");
}

bool ReadOnlyKey::SetDacl(const wchar_t* sddl) {
    HKEY key = nullptr;
    // Opens with just the rights to read and replace the security descriptor, in the default view.
    if (RegOpenKeyExW(root_, path_.c_str(), 0, READ_CONTROL | WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool done = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    // Also reached when the conversion failed and descriptor is still null.
    LocalFree(descriptor);
    RegCloseKey(key);
    return done;
}

ScratchRegLink::ScratchRegLink(HKEY root, std::wstring path, const std::wstring& target,
                               REGSAM view)
    : root_(root), path_(std::move(path)), view_(view) {
    // Removes a leftover link as the link, so a key it points to is never deleted.
    DeleteRegLink(root_, path_, view_);
    HKEY link = nullptr;
    if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                        KEY_ALL_ACCESS | view_, nullptr, &link, nullptr) != ERROR_SUCCESS)
        return;
    // The target is stored as REG_LINK, and its byte count excludes the terminating null.
    made_ = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                           reinterpret_cast<const BYTE*>(target.data()),
                           static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(link);
}

ScratchRegLink::~ScratchRegLink() {
    DeleteRegLink(root_, path_, view_);
}

bool DeleteRegLink(HKEY root, const std::wstring& path, REGSAM view) {
    using DeleteKeyFunction = LONG(NTAPI*)(HANDLE);
    // NtDeleteKey is looked up once in ntdll and kept for later calls; when it is missing, the
    // function always returns false.
    static const auto deleteKey = reinterpret_cast<DeleteKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    HKEY key = nullptr;
    if (deleteKey == nullptr ||
        RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE | view,
                      &key) != ERROR_SUCCESS)
        return false;
    // A status of 0 is STATUS_SUCCESS.
    const bool deleted = deleteKey(key) == 0;
    RegCloseKey(key);
    return deleted;
}

UserClassesAsClassesRoot::UserClassesAsClassesRoot() {
    HKEY classes = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &classes, nullptr) != ERROR_SUCCESS)
        return;
    // Maps HKEY_CLASSES_ROOT, for this process only, to the user's Software\Classes key.
    done_ = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) == ERROR_SUCCESS;
    RegCloseKey(classes);
    // Done only when a key written through HKEY_CLASSES_ROOT really lands in the user's classes.
    const std::wstring probe = L"TolvikClassesRootProbe";
    // Leftover probes are removed from both places first, so an earlier run cannot decide the
    // check below.
    DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Classes\\" + probe);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + probe);
    done_ = done_ && WriteString(HKEY_CLASSES_ROOT, probe, L"", L"probe") == ERROR_SUCCESS &&
            KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + probe) &&
            !KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + probe);
    DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Classes\\" + probe);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + probe);
}

UserClassesAsClassesRoot::~UserClassesAsClassesRoot() {
    // A null key restores the normal mapping of HKEY_CLASSES_ROOT.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
}

void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view) {
    // An empty path would name root itself, so nothing is done.
    if (path.empty())
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS) {
        // Collect the names first: deleting while enumerating shifts the indices.
        std::vector<std::wstring> children;
        wchar_t name[1024];
        for (DWORD i = 0;; ++i) {
            // A subkey name longer than the buffer makes the enumeration fail and ends the
            // collection there.
            DWORD size = 1024;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            children.emplace_back(name, size);
        }
        RegCloseKey(key);
        for (const auto& child : children)
            DeleteKeyTree(root, path + L"\\" + child, view);
    }
    // Called whether or not the open succeeded; by now the children are gone, since a key with
    // subkeys cannot be deleted.
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    // KEY_QUERY_VALUE is the least right needed; a key the caller may not query also counts as
    // absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ReadValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& type,
               std::vector<BYTE>& data, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first call only learns the type and size; the second fills a buffer of that size.
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        // Shrinks to the bytes actually returned. If the value grew in between, the second call
        // fails and false is returned.
        data.resize(size);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool ReadString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out,
                REGSAM view) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(root, path, name, type, data, view) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    out.assign(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    // Stored strings may carry zero, one or more terminating nulls; all of them are stripped.
    // REG_EXPAND_SZ is returned unexpanded.
    while (!out.empty() && out.back() == L'\0')
        out.pop_back();
    return true;
}

bool ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out,
               REGSAM view) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // Exactly four bytes are required; a DWORD value of any other size fails.
    if (!ReadValue(root, path, name, type, data, view) || type != REG_DWORD || data.size() != 4)
        return false;
    memcpy(&out, data.data(), 4);
    return true;
}

LSTATUS WriteValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                   const void* data, DWORD size, REGSAM view) {
    HKEY key = nullptr;
    // Creates any missing keys along path before setting the value.
    LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return status;
}

LSTATUS WriteString(HKEY root, const std::wstring& path, const std::wstring& name,
                    std::wstring_view text, REGSAM view) {
    // The copy supplies a null-terminated buffer, which a string_view does not promise.
    std::wstring copy(text);
    return WriteValue(root, path, name, REG_SZ, copy.c_str(),
                      static_cast<DWORD>((copy.size() + 1) * sizeof(wchar_t)), view);
}

ProcessResult RunProcess(const std::wstring& exe, std::wstring_view arguments,
                         const std::wstring& workingFolder,
                         const std::vector<std::wstring>& environment, DWORD timeoutMs,
                         const std::wstring& outputFile) {
    ProcessResult result;
    // The executable is quoted so that a path with spaces stays one argument.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty())
        commandLine += L" " + std::wstring(arguments);

    // Environment block: the current one, changed by the given entries.
    std::map<std::wstring, std::wstring, std::less<>> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            // The search starts at index 1 because hidden per-drive entries begin with '=' (such
            // as "=C:=C:\dir").
            size_t eq = entry.find(L'=', 1);
            if (eq == std::wstring::npos)
                continue;
            variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& entry : environment) {
        size_t eq = entry.find(L'=');
        std::wstring name = entry.substr(0, eq);
        std::wstring value = eq == std::wstring::npos ? L"" : entry.substr(eq + 1);
        // Environment names are case-insensitive: drop any spelling of the same name.
        for (auto it = variables.begin(); it != variables.end();) {
            if (_wcsicmp(it->first.c_str(), name.c_str()) == 0)
                it = variables.erase(it);
            else
                ++it;
        }
        // An empty value, from "name=" or from a bare "name", leaves the variable removed.
        if (!value.empty())
            variables[name] = value;
    }
    std::wstring block;
    for (const auto& [name, value] : variables)
        block += name + L"=" + value + L'\0';
    // The block ends with an extra null after the last entry's own.
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // The handle must be inheritable for the child to use it as its standard handles.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE)
            return result;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr,
                       output != INVALID_HANDLE_VALUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                       workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process);
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (!started)
        return result;
    result.started = true;
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(process.hProcess, &result.exitCode);
    } else {
        // At the timeout the child is killed with code 0xDEAD and waited for up to 5 s. finished
        // stays false and exitCode stays 0.
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hProcess);
    return result;
}

} // namespace tolvik::test
