// The completion dialog's helpers: the information text it shows, and opening the files beside
// the program and the home page. The dialog itself is ShowDoneDialog (setup/dialogs.h).
#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// The information text: where the archiver was installed (folder), on Windows 11 the note about
// file associations, and the note about the settings; each paragraph ends in an empty line.
std::wstring DoneInformationText(std::wstring_view folder, bool windows11);

// True for an "http://" or "https://" address (the scheme in any case) with a host part and no
// blanks, control characters or double quotes.
[[nodiscard]] bool IsWebAddress(std::wstring_view address) noexcept;

// Opens a file beside the executable with its associated program; with redirect, a file of the
// same name in the language folder is taken instead when there is one. A name that is not a
// plain file name (IsPlainName, files/paths.h) is refused. The file is opened, or the program (".exe")
// started, by the desktop's shell with the rights of the desktop's user; only where that shell
// cannot be reached, by this program itself, a program then by its full path. True when the
// desktop's shell took the request or Windows reported the file opened.
bool OpenProgramFile(std::wstring_view name, bool redirect);

// Opens a web address in the default browser, through the desktop's shell like OpenProgramFile;
// anything but an http or https address (IsWebAddress) is refused. True when the desktop's shell
// took the request or Windows reported it opened.
bool OpenWebAddress(std::wstring_view address);

} // namespace tolvik
