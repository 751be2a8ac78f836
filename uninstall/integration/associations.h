// File associations: the archiver's file types (ProgIDs), the archive extensions that open with
// them, and the Explorer "New" menu entries of the archiver's own format and of ZIP.
//
// Every class key, an extension's as well as a file type's, is read and written in the machine's
// own classes (HKEY_LOCAL_MACHINE\Software\Classes\<key>), never through the merged view of
// HKEY_CLASSES_ROOT: the user's own classes decide nothing machine-wide and receive nothing.
//
// Taking an extension first remembers what it opened with before, under the key
// "Setup\<extension>" of the product key, twice: under HKEY_CURRENT_USER for the archiver's own
// use, and under HKEY_LOCAL_MACHINE, where only administrators can write. The values are "Exist"
// (1 when the class key existed), "Type" (its previous default value; missing when it had none)
// and "ShellNew" (its previous ShellNew "FileName", "*" for a "NullFile" value, empty for
// neither). Both keys are flushed (or the settings file saved) before the class changes, and an
// extension whose state cannot be written under HKEY_LOCAL_MACHINE is not taken. The first
// remembered state survives repeated setups; the remembered values are never deleted here.
//
// Releasing an extension gives back exactly what the copy under HKEY_LOCAL_MACHINE says. Without
// that copy (an earlier version of the archiver kept only the one under HKEY_CURRENT_USER), the
// user's copy is given back only where it cannot reach beyond that user, as every program of the
// user can change it: the previous owner goes into the user's own classes
// (HKEY_CURRENT_USER\Software\Classes\<extension>, unless the user has chosen another owner
// there since), and into the machine's classes instead only when the machine's own
// "OpenWithProgids" key of the extension lists that class (as Windows lists "CompressedFolder"
// for ".zip"); the machine's key otherwise gets an empty default value and no "New" entry, as when
// nothing was remembered. A user's record that the extension did not exist ("Exist" 0) removes
// only the archiver's default value and "New" entry, and the key when nothing else is left in it.
// Setup does not move the user's copy to HKEY_LOCAL_MACHINE. A "New" entry whose "FileName" is
// not the archiver's template is left alone. The "New" entry goes back first and the default
// value last, so that a release cut short is finished by running it again: until the last step
// the extension still opens with the archiver.
//
// Registry and file failures are passed over silently, except the one result of RegisterProgIds.
#pragma once

#include "places/installation.h"
#include "model/setup_options.h"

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
[[nodiscard]] bool RegisterProgIds(const Installation& installation) noexcept;

// Applies every extension of every association group in index order: associated when the
// group's Associate flag is set, released otherwise; "New" entries only when ShellExt is set. The
// states of all extensions about to be taken are remembered and made durable before the first one
// changes. An all-false record releases every extension that still opens with the archiver.
void ApplyAssociations(const SetupOptions& options, const Installation& installation) noexcept;

// Associates (associate true) or releases one extension such as ".zip". newEntriesAllowed permits
// the "New" menu entry, which only the zov group (".zov") and the zip group (".zip") have; the
// values "NewZOV" and "NewZIP" under "Setup\MenuItems" (default 1) switch each off. Extensions of
// the zip group open with "Tolvik.ZIP", all others with "Tolvik".
void ApplyAssociation(const Installation& installation, std::wstring_view extension, bool associate,
                      bool newEntriesAllowed, bool zovGroup, bool zipGroup) noexcept;

// True when the machine's class key of the extension (HKEY_LOCAL_MACHINE\Software\Classes) opens
// with "Tolvik" or "Tolvik.ZIP" (in any case); "Tolvik.REV" does not count.
[[nodiscard]] bool IsOurAssociation(std::wstring_view extension) noexcept;

} // namespace tolvik
