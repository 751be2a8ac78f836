// The completion dialog's helpers: the information text it shows, and opening the files beside
// the program and the home page. The dialog itself is ShowDoneDialog (setup/dialogs.h).
#pragma once

#include "places/installation.h"

#include <string>
#include <string_view>

namespace tolvik {

// The information text: where the archiver was installed (folder), on Windows 11 the note about
// file associations, and the note about the settings; each paragraph ends in an empty line.
std::wstring DoneInformationText(std::wstring_view folder, bool windows11);

// True for an "http://" or "https://" address (the scheme in any case) with a host part and no
// blanks, control characters or double quotes.
[[nodiscard]] bool IsWebAddress(std::wstring_view address) noexcept;

// What became of a request to open a file or an address.
enum class OpenResult {
    Opened,     // the desktop's shell took it
    Refused,    // not a plain file name of an existing file, or not a web address: nothing tried
    NotStarted, // the desktop's shell could not take it, and nothing was started
};

// Opens a file beside the executable with its associated program, or starts it when it is a
// program; with redirect, a file of the same name in the language folder is taken instead when
// there is one. A name that is not a plain file name (IsPlainName, files/paths.h) is refused. The
// file goes to the desktop's shell, which opens it with the rights of the desktop's user and the
// installation folder as the working folder (OpenForDesktopUser, system/desktop_shell.h); this
// program never opens it itself. target: the file's full path, empty when refused.
OpenResult OpenProgramFile(const Installation& installation, std::wstring_view name, bool redirect,
                           std::wstring& target);

// Opens a web address in the default browser, through the desktop's shell like OpenProgramFile;
// anything but an http or https address (IsWebAddress) is refused. target: the address, empty
// when refused.
OpenResult OpenWebAddress(const Installation& installation, std::wstring_view address,
                          std::wstring& target);

} // namespace tolvik
