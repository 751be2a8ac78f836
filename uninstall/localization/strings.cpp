#include "localization/strings.h"

#include "files/file_system.h"
#include "files/paths.h"

#include <map>
#include <memory>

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

HINSTANCE ProgramInstance() { return State().programInstance; }

HMODULE ResourceModule() {
    const LanguageState& s = State();
    return s.resourceModule ? s.resourceModule : s.programInstance;
}

bool LanguageModuleLoaded() { return State().moduleLoaded; }
bool IsRightToLeft() { return State().rightToLeft; }
void SetRightToLeft(bool on) { State().rightToLeft = on; }

void LoadLanguageModule(HINSTANCE instance) {
    static ModuleUnloader unloader;
    UnloadLanguageModule();
    LanguageState& s = State();
    std::wstring path = GetModuleFolderFile(L"zovlng.dll");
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

void RedirectToLanguageFolder(const std::wstring& source, std::wstring& destination) {
    if (&source != &destination)
        destination = source;
}

void LoadLanguage(std::wstring_view name) {
    std::wstring path;
    RedirectToLanguageFolder(std::wstring(name), path);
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
    std::wstring text = LoadModuleString(ResourceModule(), id);
    if (text.empty() && ResourceModule() != ProgramInstance())
        text = LoadModuleString(ProgramInstance(), id);
    return text;
}

std::wstring ProgramString(int id) { return LoadModuleString(ProgramInstance(), id); }

const wchar_t* LookupString(int id) {
    auto& cache = Cache();
    auto found = cache.find(id);
    if (found == cache.end())
        found = cache.emplace(id, std::make_unique<std::wstring>(FetchString(id))).first;
    return found->second->c_str();
}

} // namespace tolvik
