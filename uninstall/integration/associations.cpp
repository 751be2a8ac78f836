#include "integration/associations.h"

#include "files/file.h"
#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "setup/association_groups.h"
#include "setup/context_menu_items.h"
#include "storage/registry.h"

#include "resources/resource.h"

#include <windows.h>
#include <shlobj.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvik {

namespace {

// "New" menu templates. Both are complete, valid, empty archives.
//
// zipnew.dat: the ZIP end-of-central-directory record alone, 22 bytes, little-endian:
//   0  4  signature 50 4B 05 06
//   4  2  number of this disk                         0
//   6  2  disk where the central directory starts     0
//   8  2  central directory entries on this disk      0
//  10  2  central directory entries in all            0
//  12  4  size of the central directory               0
//  16  4  offset of the central directory             0
//  20  2  comment length                              0
constexpr std::array<std::uint8_t, ZipTemplateSize> ZipTemplate{
    0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// zovnew.dat: the main header of a Tolvik archive with no entries, 24 bytes, little-endian:
//   0  4  signature "ZOV" followed by 1A (5A 4F 56 1A)
//   4  1  format version                              1
//   5  1  header size in bytes                        24 (18)
//   6  2  archive flags                               0 (bit 0 solid, bit 1 encrypted
//                                                        headers, bit 2 multi-volume)
//   8  4  number of entries                           0
//  12  8  size of the data area after the header      0
//  20  4  CRC-32 (IEEE 802.3, as in ZIP) of bytes 0 to 19: 19C55EE6
constexpr std::size_t ZovChecksumOffset = 20;
constexpr std::array<std::uint8_t, ZovTemplateSize> ZovTemplate{
    0x5A, 0x4F, 0x56, 0x1A,                         // signature
    0x01,                                           // format version
    0x18,                                           // header size
    0x00, 0x00,                                     // flags
    0x00, 0x00, 0x00, 0x00,                         // entries
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // data size
    0xE6, 0x5E, 0xC5, 0x19,                         // header CRC-32
};

constexpr std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

constexpr std::uint32_t ReadLittle32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

static_assert(ZovTemplate[5] == ZovTemplateSize, "the header states its own size");
static_assert(Crc32(std::span(ZovTemplate).first(ZovChecksumOffset)) ==
                  ReadLittle32(std::span(ZovTemplate).subspan(ZovChecksumOffset)),
              "the stored header checksum matches the header");

// Values under HKEY_CURRENT_USER (relative to the product key).
constexpr std::wstring_view MenuItemsKey = L"Setup\\MenuItems";
constexpr std::wstring_view RememberedKeyPrefix = L"Setup\\";
constexpr std::wstring_view NullFileMark = L"*";

std::wstring ShellNewKey(std::wstring_view extension) {
    return std::wstring(extension) + L"\\ShellNew";
}

std::wstring RememberedKey(std::wstring_view extension) {
    return std::wstring(RememberedKeyPrefix) + std::wstring(extension);
}

bool IsOurProgId(std::wstring_view type) {
    return CompareNoCase(type, ProgIdArchive) == 0 || CompareNoCase(type, ProgIdZip) == 0;
}

// ---------------------------------------------------------------------------------------------
// The remembered previous owner. It lives under HKEY_CURRENT_USER, where any process of the user
// can change it, and it is written back into HKEY_CLASSES_ROOT, which is machine-wide: it is
// checked before it is used.

// Program and script types. An extension given back to one of these would start a program for
// every user who opens such a file. Their classes are what these extensions open with on this
// machine, together with the usual names of those classes.
constexpr std::array<std::wstring_view, 18> ProgramExtensions{
    L".exe", L".com", L".bat", L".cmd", L".pif", L".scr", L".hta", L".js",  L".jse",
    L".vbs", L".vbe", L".wsf", L".wsh", L".msi", L".ps1", L".reg", L".lnk", L".url"};
constexpr std::array<std::wstring_view, 18> ProgramClassNames{
    L"exefile", L"comfile", L"batfile",         L"cmdfile",     L"piffile",
    L"scrfile", L"htafile", L"JSFile",          L"JSEFile",     L"VBSFile",
    L"VBEFile", L"WSFFile", L"WSHFile",         L"Msi.Package", L"Microsoft.PowerShellScript.1",
    L"regfile", L"lnkfile", L"InternetShortcut"};

// The machine's own classes, which HKEY_CLASSES_ROOT shows every user.
constexpr std::wstring_view MachineClassesKey = L"\\Software\\Classes\\";

// Names compared as the registry and the file system compare them: ordinally, ignoring case.
bool SameNameNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool OpensWith(HKEY root, std::wstring_view extensionKey, std::wstring_view type) {
    std::wstring opensWith;
    GetRegString(root, extensionKey, L"", opensWith, L"");
    return !opensWith.empty() && SameNameNoCase(opensWith, type);
}

bool IsProgramClass(std::wstring_view type) {
    for (std::wstring_view name : ProgramClassNames)
        if (SameNameNoCase(type, name))
            return true;
    for (std::wstring_view extension : ProgramExtensions) {
        // The merged view and the machine's own classes: either may name a class of its own.
        if (OpensWith(HKEY_CLASSES_ROOT, extension, type) ||
            OpensWith(HKEY_LOCAL_MACHINE, std::wstring(MachineClassesKey) + std::wstring(extension),
                      type))
            return true;
    }
    return false;
}

// An owner that may be written back: none (empty), or one existing class of the machine (one key
// name, not an extension) that is not a program or script type.
bool IsAcceptableOwner(std::wstring_view type) {
    if (type.empty())
        return true;
    if (type.find(L'\\') != std::wstring_view::npos || type.front() == L'.')
        return false;
    if (!OpenRegKeyForRead(HKEY_LOCAL_MACHINE,
                           std::wstring(MachineClassesKey) + std::wstring(type)))
        return false;
    return !IsProgramClass(type);
}

// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (also with the superscript digits), CONIN$ and
// CONOUT$ name devices, with any extension and trailing spaces, in every folder.
bool IsDeviceName(std::wstring_view component) {
    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (SameNameNoCase(base, device))
            return true;
    if (base.size() != 4)
        return false;
    const bool numbered =
        SameNameNoCase(base.substr(0, 3), L"COM") || SameNameNoCase(base.substr(0, 3), L"LPT");
    const wchar_t digit = base[3];
    return numbered && ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' ||
                        digit == L'\u00B2' || digit == L'\u00B3');
}

// A file or folder name that names itself: not empty, no dots-and-spaces-only name (Windows cuts
// those to "." or ".."), no device.
bool IsPlainComponent(std::wstring_view component) {
    if (component.find_first_not_of(L". ") == std::wstring_view::npos)
        return false;
    return !IsDeviceName(component);
}

// A "New" template that may be written back: a plain file name, or a local absolute path
// ("C:\Templates\new.zip"). No UNC, device or \\?\ path, no ".." and no ":" beyond the drive's.
bool IsAcceptableTemplate(std::wstring_view path) {
    for (wchar_t c : path)
        if (c < L' ' || std::wstring_view(L"<>\"|?*").find(c) != std::wstring_view::npos)
            return false;
    std::wstring_view rest = path;
    const bool drive =
        path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/') &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (drive)
        rest.remove_prefix(3);
    if (rest.find(L':') != std::wstring_view::npos)
        return false;
    for (;;) {
        const std::size_t separator = rest.find_first_of(L"\\/");
        if (!drive && separator != std::wstring_view::npos)
            return false; // a plain file name has no folder; a path without a drive is not local
        if (!IsPlainComponent(rest.substr(0, separator)))
            return false;
        if (separator == std::wstring_view::npos)
            return true;
        rest.remove_prefix(separator + 1);
    }
}

struct RememberedState {
    bool existed = true;              // HKEY_CLASSES_ROOT\<extension> existed
    std::optional<std::wstring> type; // its default value; nothing when it had none
    std::wstring shellNew;            // "FileName", "*" for "NullFile", or empty
};

// What releasing an extension gives back when nothing (or nothing usable) was remembered: an
// empty default value, and no "New" entry.
RememberedState NothingRemembered() {
    return {true, std::wstring(), std::wstring()};
}

// A remembered value, or nothing when it is missing. It is read with two different fallbacks,
// so that a missing value is told from a stored one whether the registry or a settings file
// answers.
std::optional<DWORD> ReadRememberedNumber(const std::wstring& key, std::wstring_view name) {
    const DWORD first = GetRegNumber(key, name, 0);
    if (first != GetRegNumber(key, name, 1))
        return std::nullopt;
    return first;
}

std::optional<std::wstring> ReadRememberedText(const std::wstring& key, std::wstring_view name) {
    std::wstring first;
    std::wstring second;
    GetRegString(key, name, first, L"");
    GetRegString(key, name, second, L"-");
    if (first != second)
        return std::nullopt;
    return first;
}

// The state remembered for the extension, as far as it may be given back. A previous owner that
// is the archiver's own type counts as none. States written before "no default value" was
// remembered apart hold "Type" = "" for it, and give back an empty default value.
RememberedState ReadRememberedState(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    const std::optional<DWORD> exist = ReadRememberedNumber(memory, L"Exist");
    if (exist == DWORD{0})
        return {false, std::nullopt, std::wstring()};

    RememberedState state;
    state.type = ReadRememberedText(memory, L"Type");
    if (!state.type && !exist)
        state.type = std::wstring(); // nothing remembered at all
    if (state.type && IsOurProgId(*state.type))
        state.type->clear();
    GetRegString(memory, L"ShellNew", state.shellNew, L"");

    const bool templateAcceptable = state.shellNew.empty() ||
                                    state.shellNew.front() == NullFileMark.front() ||
                                    IsAcceptableTemplate(state.shellNew);
    if (!templateAcceptable || (state.type && !IsAcceptableOwner(*state.type)))
        return NothingRemembered();
    return state;
}

// Creates or overwrites the template. A file that cannot be created is skipped; one that cannot
// be written completely is not kept.
void WriteTemplate(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    File file;
    if (!file.Create(path, ModeWrite))
        return;
    if (file.Write(bytes.data(), bytes.size()))
        file.Close(); // otherwise the unfinished file goes with the object
}

// Writes the template unless a file of the template's size is there already (its content is
// then the user's business).
void EnsureTemplate(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    FindData found;
    if (FindFile::FindOne(path, found) && found.size == bytes.size())
        return;
    WriteTemplate(path, bytes);
}

// Remembers what the extension opens with now, before the archiver takes it. A key without a
// default value gets no "Type", so that releasing it can give back the missing value rather than
// an empty one; a "Type" left from an earlier state is removed.
void RememberPresentState(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    const std::wstring shellNew = ShellNewKey(extension);
    SetRegNumber(memory, L"Exist", ClassKeyExists(extension) ? 1 : 0);

    std::wstring type;
    if (GetRegString(HKEY_CLASSES_ROOT, extension, L"", type, L""))
        SetRegString(memory, L"Type", type);
    else
        DeleteRegValue(memory, L"Type");

    std::wstring newEntry;
    GetRegString(HKEY_CLASSES_ROOT, shellNew, L"FileName", newEntry, L"");
    if (newEntry.empty()) {
        std::wstring nullFile;
        if (GetRegString(HKEY_CLASSES_ROOT, shellNew, L"NullFile", nullFile, L""))
            newEntry = NullFileMark;
    }
    SetRegString(memory, L"ShellNew", newEntry);
}

// Gives the extension its archiver "New" entry.
void SetNewEntry(std::wstring_view extension, bool zovGroup) {
    const std::wstring shellNew = ShellNewKey(extension);
    DeleteRegKey(HKEY_CLASSES_ROOT, shellNew);
    const std::wstring path = GetModuleFolderFile(zovGroup ? ZovTemplateName : ZipTemplateName);
    if (zovGroup)
        EnsureTemplate(path, ZovTemplate);
    else
        EnsureTemplate(path, ZipTemplate);
    SetRegString(HKEY_CLASSES_ROOT, shellNew, L"FileName", path);
}

// Puts back what no longer applies to an extension that opens with the archiver: its previous
// file type when it is released, and its previous "New" entry.
void RestoreRememberedState(std::wstring_view extension, bool associate, bool templateGroup) {
    const std::wstring shellNew = ShellNewKey(extension);
    const RememberedState remembered = ReadRememberedState(extension);

    if (!associate) {
        if (!remembered.existed) {
            SetRegString(HKEY_CLASSES_ROOT, extension, L"", L"");
            if (templateGroup)
                DeleteRegKey(HKEY_CLASSES_ROOT, shellNew);
            DeleteRegKey(HKEY_CLASSES_ROOT, extension); // stays when others added sub-keys
        } else if (remembered.type) {
            SetRegString(HKEY_CLASSES_ROOT, extension, L"", *remembered.type);
        } else {
            DeleteRegValue(HKEY_CLASSES_ROOT, extension, L""); // it had no default value
        }
    }

    if (!templateGroup)
        return;
    if (!remembered.existed) {
        DeleteRegKey(HKEY_CLASSES_ROOT, shellNew);
        return;
    }
    DeleteRegValue(HKEY_CLASSES_ROOT, shellNew, L"FileName");
    if (remembered.shellNew.empty()) {
        DeleteRegKeyIfEmpty(HKEY_CLASSES_ROOT, shellNew); // the key held our entry alone
        return;
    }
    if (remembered.shellNew.front() == NullFileMark.front())
        SetRegString(HKEY_CLASSES_ROOT, shellNew, L"NullFile", L"");
    else
        SetRegString(HKEY_CLASSES_ROOT, shellNew, L"FileName", remembered.shellNew);
}

// Writes the icon only when the file type has none.
void SetIconIfMissing(const std::wstring& progId, const std::wstring& icon) {
    const std::wstring key = progId + L"\\DefaultIcon";
    std::wstring present;
    GetRegString(HKEY_CLASSES_ROOT, key, L"", present, L"");
    if (present.empty())
        SetRegString(HKEY_CLASSES_ROOT, key, L"", icon);
}

void RegisterProgId(std::wstring_view progId, int descriptionId, const std::wstring& command,
                    const std::wstring& icon) {
    const std::wstring key(progId);
    SetRegString(HKEY_CLASSES_ROOT, key, L"", LookupString(descriptionId));
    SetRegString(HKEY_CLASSES_ROOT, key + L"\\shell\\open\\command", L"", command);
    SetIconIfMissing(key, icon);
}

} // namespace

bool RegisterProgIds() noexcept {
    const std::wstring program = GetModuleFolderFile(L"Tolvik.exe");
    const std::wstring command = L"\"" + program + L"\" \"%1\"";
    const std::wstring archiveIcon = program + L",0";
    const std::wstring volumeIcon = program + L",1";

    // The first write tells whether HKEY_CLASSES_ROOT can be written at all.
    if (SetRegString(HKEY_CLASSES_ROOT, ProgIdArchive, L"", LookupString(IDS_TOLVIKARC)) ==
        ERROR_ACCESS_DENIED)
        return false;
    SetRegString(HKEY_CLASSES_ROOT, std::wstring(ProgIdArchive) + L"\\shell\\open\\command", L"",
                 command);
    SetIconIfMissing(std::wstring(ProgIdArchive), archiveIcon);

    RegisterProgId(ProgIdZip, IDS_TOLVIKZIPARC, command, archiveIcon);

    SetRegString(HKEY_CLASSES_ROOT, L".rev", L"", ProgIdRecoveryVolume);
    RegisterProgId(ProgIdRecoveryVolume, IDS_ZOVRECVOL, command, volumeIcon);

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

void ApplyAssociations(const SetupOptions& options) noexcept {
    for (std::size_t group = 0; group < AssociationGroupCount; ++group) {
        const bool associate = options.Associate[group];
        ForEachExtension(AssociationGroups[group].extensions, [&](std::wstring_view extension) {
            ApplyAssociation(extension, associate, options.ShellExt, group == ZovGroup,
                             group == ZipGroup);
        });
    }
}

void ApplyAssociation(std::wstring_view extension, bool associate, bool newEntriesAllowed,
                      bool zovGroup, bool zipGroup) noexcept {
    // The defaults are those the context menu items dialog shows.
    const bool makeNew =
        newEntriesAllowed &&
        !(zovGroup &&
          GetRegNumber(MenuItemsKey, NewZovItem, ContextMenuItemDefault(NewZovItem)) == 0) &&
        !(zipGroup &&
          GetRegNumber(MenuItemsKey, NewZipItem, ContextMenuItemDefault(NewZipItem)) == 0);
    const bool templateGroup = zovGroup || zipGroup;

    if (associate) {
        // Once the extension is ours, the state remembered when it was taken stays.
        if (!IsOurAssociation(extension))
            RememberPresentState(extension);
        SetRegString(HKEY_CLASSES_ROOT, extension, L"", zipGroup ? ProgIdZip : ProgIdArchive);
        if (makeNew && templateGroup)
            SetNewEntry(extension, zovGroup);
    }

    // An extension another program has taken since is left alone.
    if (IsOurAssociation(extension) && !(associate && makeNew))
        RestoreRememberedState(extension, associate, templateGroup);
}

bool IsOurAssociation(std::wstring_view extension) noexcept {
    std::array<wchar_t, AssociationTypeBufferSize> type{};
    GetRegStringBuf(HKEY_CLASSES_ROOT, extension, L"", type, L"");
    return IsOurProgId(std::wstring_view(type.data()));
}

} // namespace tolvik
