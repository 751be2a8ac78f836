// Texts by numeric string id, and the language resource module.
//
// A text is looked for in the language file, then in the language module's string table, then
// in the executable's own. The first lookup of an id decides its text for the whole run: the
// pointer LookupString returns stays valid until the process ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvik {

// A text is fetched into this many UTF-16 units, terminator included; longer texts are cut.
inline constexpr std::size_t MaxStringLength = 2048;

// The executable's instance handle, as handed to LoadLanguageModule.
HINSTANCE ProgramInstance();
// The module that every resource load uses: the language module while it is loaded, else
// the executable.
HMODULE ResourceModule();
bool LanguageModuleLoaded();
bool IsRightToLeft();
void SetRightToLeft(bool on);

// Loads "zovlng.dll" from folder (the installation folder; the language folder instead only when
// not elevated) as a data file, replacing a module loaded earlier. A missing module is normal:
// the executable's resources then serve everything.
void LoadLanguageModule(HINSTANCE instance, const std::wstring& folder);
void UnloadLanguageModule();

// The path to use for a language file or module: with the language-folder switch off (as
// shipped) always the source path.
void RedirectToLanguageFolder(const std::wstring& source, std::wstring& destination);

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: turns the language-folder switch on or off (off, as shipped, by default).
void SetLngFolderSwitchForTests(bool on);
#endif

// Brings in the language file name from folder (as LoadLanguageModule finds the module) and
// settles the reading direction.
void LoadLanguage(const std::wstring& folder, std::wstring_view name);
void CheckRtlResource();

// The text of a string id, cut to MaxStringLength - 1 units; empty when no place has it.
std::wstring FetchString(int id);
// The executable's own text of a string id, whatever the language file or module say.
std::wstring ProgramString(int id);
// Cached text of a string id; never null.
const wchar_t* LookupString(int id);

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: the next lookup of each id fetches its text anew, as in a new process. The
// texts handed out before stay valid.
void ForgetLookedUpStringsForTests();
#endif

} // namespace tolvik
