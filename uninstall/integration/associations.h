// File associations: the archiver's file types (ProgIDs) under HKEY_CLASSES_ROOT, the archive
// extensions that open with them, and the Explorer "New" menu entries of the archiver's own
// format and of ZIP.
//
// Taking an extension remembers what it opened with before under HKEY_CURRENT_USER, key
// "Setup\<extension>" of the product key: "Exist" (1 when HKEY_CLASSES_ROOT\<extension> existed),
// "Type" (its previous default value; missing when it had none) and "ShellNew" (its previous
// ShellNew "FileName", "*" for a "NullFile" value, empty for neither). Releasing the extension puts
// that state back. The first remembered state survives repeated setups; the remembered values are
// never deleted here.
//
// Any program of the user can change what is remembered, and releasing writes it machine-wide: a
// remembered "Type" is given back only when it is empty or names an existing class of the machine
// that is not a program or script type, and a remembered "FileName" only when it is a plain file
// name or a local absolute path. Otherwise the extension is released as if nothing had been
// remembered (an empty default value, no "New" entry).
//
// Registry and file failures are passed over silently, except the one result of RegisterProgIds.
#pragma once

#include "setup/setup_options.h"

#include <cstddef>
#include <string_view>

namespace tolvik {

// The archiver's file types.
inline constexpr std::wstring_view ProgIdArchive = L"Tolvik";
inline constexpr std::wstring_view ProgIdZip = L"Tolvik.ZIP";
inline constexpr std::wstring_view ProgIdRecoveryVolume = L"Tolvik.REV";

// The "New" menu templates in the installation folder, and their sizes in bytes.
inline constexpr std::wstring_view ZovTemplateName = L"zovnew.dat";
inline constexpr std::wstring_view ZipTemplateName = L"zipnew.dat";
inline constexpr std::size_t ZovTemplateSize = 24;
inline constexpr std::size_t ZipTemplateSize = 22;

// IsOurAssociation reads the extension's default value through a buffer of this many characters,
// terminator included.
inline constexpr std::size_t AssociationTypeBufferSize = 80;

// Writes the three file types "Tolvik", "Tolvik.ZIP" and "Tolvik.REV" (description, open command,
// icon when none is set) and points ".rev" at "Tolvik.REV", then tells the shell that
// associations changed. Returns false, having written nothing, when the first write is refused
// with ERROR_ACCESS_DENIED; otherwise true, whatever the later writes return.
[[nodiscard]] bool RegisterProgIds() noexcept;

// Applies every extension of every association group in index order: associated when the
// group's Associate flag is set, released otherwise; "New" entries only when ShellExt is set. An
// all-false record releases every extension that still opens with the archiver.
void ApplyAssociations(const SetupOptions& options) noexcept;

// Associates (associate true) or releases one extension such as ".zip". newEntriesAllowed permits
// the "New" menu entry, which only the zov group (".zov") and the zip group (".zip") have; the
// values "NewZOV" and "NewZIP" under "Setup\MenuItems" (default 1) switch each off. Extensions of
// the zip group open with "Tolvik.ZIP", all others with "Tolvik".
void ApplyAssociation(std::wstring_view extension, bool associate, bool newEntriesAllowed,
                      bool zovGroup, bool zipGroup) noexcept;

// True when HKEY_CLASSES_ROOT\<extension> opens with "Tolvik" or "Tolvik.ZIP" (in any case);
// "Tolvik.REV" does not count.
[[nodiscard]] bool IsOurAssociation(std::wstring_view extension) noexcept;

} // namespace tolvik
