// Options from the installer ("sfxcmd") and from the command line.
#pragma once

#include "places/installation.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvik {

struct SetupOptions;
struct Installation;

// "init" flags keep at most this many characters (a 40-unit buffer with its terminator).
inline constexpr std::size_t InitFlagsMaxLength = 39;

// Process-wide option values, set only by ParseOptions during start-up.
struct OptionValues {
    int SilentLevel = 0; // 0 not silent, 1 silent, 2 the "I" silent form (treated as 0)
    bool ExtAllOption = false;
    bool MsiOption = false;
    std::wstring InitFlags;     // at most InitFlagsMaxLength characters
    bool WarningOption = false; // "/warning": the self-removal script could not delete the program
};

OptionValues& Options();

// True when the silent form without "I" was given: dialogs and messages are skipped.
inline bool IsSilent() {
    return Options().SilentLevel == 1;
}

// Reads the next token of a command line from position on. White space is space and tab only;
// double quotes group, and two double quotes in a row give one. False when only white space
// is left (the token is then empty).
bool NextToken(std::wstring_view text, std::size_t& position, std::wstring& token);

// Parses one option text. From the installer only the silent forms and "extall" are taken.
// setupFlag is only ever set; uninstallFlag is assigned: true when the text is not the
// installer's and holds no option other than silent forms.
void ParseOptions(std::wstring_view text, bool fromInstaller, bool& setupFlag, bool& uninstallFlag);

// True when the command line selects setup mode (an option "setup"), read without acting on any
// option. The installer's text ("sfxcmd", from the environment, which the user can set) is read
// only then: an uninstall takes its options from its own command line alone.
bool SelectsSetup(std::wstring_view commandLine);

// Applies the "init" flags to choices loaded from the registry.
void ApplyInitFlags(SetupOptions& options);

// Copies the installer's portable settings file ("Tolvik.ini" in the folder of the installer that
// "sfxname" names) into the installation folder, by its full path and never over a file there,
// unless the archiver's data folder holds one. The source is read only when it is a plain file
// with one link whose final path is the path it was named by (ReadPlainFile): a link, to a file
// of the system's or anywhere else, is not copied.
void CopyInstallerFiles(const Installation& installation);

// Shows the message that the uninstaller could not delete itself (option "warning").
void ShowUninstallWarning(const Installation& installation);

} // namespace tolvik
