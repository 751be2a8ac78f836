#include "localization/strings.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/language_file.h"

#include "support/elevation.h"
#include "support/handles.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <vector>

namespace tolvik {

namespace {

struct LanguageState {
    HINSTANCE programInstance = nullptr;
    HMODULE resourceModule = nullptr;
    bool moduleLoaded = false;
    bool rightToLeft = false;
};

LanguageState& State() {
    static LanguageState state;
    return state;
}

// Texts live in unique_ptrs so their addresses never move while the map grows.
std::map<int, std::unique_ptr<std::wstring>>& Cache() {
    static std::map<int, std::unique_ptr<std::wstring>> cache;
    return cache;
}

// Unloads the module when the process ends, if nobody did before.
struct ModuleUnloader {
    ~ModuleUnloader() { UnloadLanguageModule(); }
};

} // namespace

HINSTANCE ProgramInstance() {
    return State().programInstance;
}

HMODULE ResourceModule() {
    const LanguageState& s = State();
    return s.resourceModule ? s.resourceModule : s.programInstance;
}

bool LanguageModuleLoaded() {
    return State().moduleLoaded;
}
bool IsRightToLeft() {
    return State().rightToLeft;
}
void SetRightToLeft(bool on) {
    State().rightToLeft = on;
}

void LoadLanguageModule(HINSTANCE instance, const std::wstring& folder) {
    static ModuleUnloader unloader;
    UnloadLanguageModule();
    LanguageState& s = State();
    std::wstring path = MakePath(folder, L"zovlng.dll");
    // While elevated the texts and templates come from the installation alone: the language
    // folder is the user's to point anywhere.
    if (!IsProcessElevated())
        RedirectToLanguageFolder(path, path);
    // Only resources are read from the module: map it as data, never run its code.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE);
    s.programInstance = instance;
    s.resourceModule = module ? module : instance;
    s.moduleLoaded = module != nullptr;
}

void UnloadLanguageModule() {
    LanguageState& s = State();
    if (!s.moduleLoaded)
        return;
    FreeLibrary(s.resourceModule);
    s.resourceModule = s.programInstance;
    s.moduleLoaded = false;
}

namespace {

// The language-folder switch, kept in the executable as the text "LngFolder0": the registry's
// language folder is looked at only when the text holds the digit 1.
char LngFolderSwitch[] = "LngFolder0";

bool LngFolderSwitchOn() {
    const volatile char* text = LngFolderSwitch;
    for (std::size_t i = 0; i + 1 < sizeof LngFolderSwitch; ++i)
        if (text[i] == '1')
            return true;
    return false;
}

// A "LanguageFolder" value is read into at most this many units.
constexpr DWORD MaxLanguageFolderLength = 65536;

// The "LanguageFolder" value under General, environment references expanded; empty when unset.
std::wstring ReadLanguageFolder() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tolvik\\General", 0, KEY_QUERY_VALUE,
                      key.Put()) != ERROR_SUCCESS)
        return {};
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), L"LanguageFolder", nullptr, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return {};
    DWORD units = std::min(bytes, MaxLanguageFolderLength);
    std::wstring folder(units + 1, L'\0'); // one spare unit: the value may lack a terminator
    DWORD size = units * sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), L"LanguageFolder", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(folder.data()), &size) != ERROR_SUCCESS)
        return {};
    folder.resize(std::wcslen(folder.c_str()));

    DWORD needed = ExpandEnvironmentStringsW(folder.c_str(), nullptr, 0);
    if (needed > 0 && needed <= MaxLanguageFolderLength) {
        std::wstring expanded(needed, L'\0');
        DWORD written = ExpandEnvironmentStringsW(folder.c_str(), expanded.data(), needed);
        if (written > 0 && written <= needed) {
            expanded.resize(std::wcslen(expanded.c_str()));
            return expanded;
        }
    }
    return folder;
}

} // namespace

void RedirectToLanguageFolder(const std::wstring& source, std::wstring& destination) {
    if (&source != &destination)
        destination = source;
    if (!LngFolderSwitchOn())
        return;
    std::wstring folder = ReadLanguageFolder();
    if (folder.empty())
        return;
    std::wstring candidate = MakePath(folder, GetFileName(source));
    if (FileExists(candidate))
        destination = candidate;
}

#ifdef TOLVIK_TEST_SEAMS
void SetLngFolderSwitchForTests(bool on) {
    LngFolderSwitch[9] = on ? '1' : '0';
}
#endif

void LoadLanguage(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = MakePath(folder, name);
    if (!IsProcessElevated())
        RedirectToLanguageFolder(path, path);
    ParseLanguageFile(path);
    CheckRtlResource();
    if (IsRightToLeft())
        SetProcessDefaultLayout(LAYOUT_RTL);
}

void CheckRtlResource() {
    if (FindResourceW(ResourceModule(), L"RTL", MAKEINTRESOURCEW(5)))
        SetRightToLeft(true);
}

namespace {

// LoadStringW into a MaxStringLength buffer; empty when the module has no such string.
std::wstring LoadModuleString(HMODULE module, int id) {
    std::wstring buffer(MaxStringLength, L'\0');
    int length = LoadStringW(module, static_cast<UINT>(id), buffer.data(),
                             static_cast<int>(MaxStringLength));
    buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return buffer;
}

} // namespace

std::wstring FetchString(int id) {
    std::wstring buffer(MaxStringLength, L'\0');
    if (FindLanguageString(id, buffer.data(), buffer.size())) {
        buffer.resize(std::wcslen(buffer.c_str()));
        return buffer; // the language file's text, an empty one included
    }
    std::wstring text = LoadModuleString(ResourceModule(), id);
    if (text.empty() && ResourceModule() != ProgramInstance())
        text = LoadModuleString(ProgramInstance(), id);
    return text;
}

std::wstring ProgramString(int id) {
    return LoadModuleString(ProgramInstance(), id);
}

const wchar_t* LookupString(int id) {
    auto& cache = Cache();
    auto found = cache.find(id);
    if (found == cache.end())
        found = cache.emplace(id, std::make_unique<std::wstring>(FetchString(id))).first;
    return found->second->c_str();
}

#ifdef TOLVIK_TEST_SEAMS
void ForgetLookedUpStringsForTests() {
    static std::vector<std::unique_ptr<std::wstring>> handedOut;
    for (auto& [id, text] : Cache())
        handedOut.push_back(std::move(text));
    Cache().clear();
}
#endif

} // namespace tolvik
