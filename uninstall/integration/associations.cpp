#include "integration/associations.h"

#include "files/file_system.h"
#include "files/paths.h"
#include "localization/strings.h"
#include "model/association_groups.h"
#include "model/context_menu_items.h"
#include "places/places.h"
#include "storage/registry.h"

#include "resources/resource.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Values under the product key.
constexpr std::wstring_view MenuItemsKey = L"Setup\\MenuItems";
constexpr std::wstring_view RememberedKeyPrefix = L"Setup\\";
constexpr std::wstring_view RememberedKeyRoot = L"Setup";
constexpr std::wstring_view NullFileMark = L"*";

// Every class key (extensions, file types) is read and written in the machine's own classes
// (HKEY_LOCAL_MACHINE\Software\Classes), never through the merged view of HKEY_CLASSES_ROOT,
// where a user's own classes would decide what is the archiver's and what is given back, and
// would receive what setup writes.
std::wstring ClassKey(std::wstring_view classPath) {
    return ClassesKey(classPath);
}

std::wstring ShellNewKey(std::wstring_view extension) {
    return ClassKey(extension) + L"\\ShellNew";
}

std::wstring RememberedKey(std::wstring_view extension) {
    return std::wstring(RememberedKeyPrefix) + std::wstring(extension);
}

bool IsOurProgId(std::wstring_view type) {
    return CompareNoCase(type, ProgIdArchive) == 0 || CompareNoCase(type, ProgIdZip) == 0;
}

std::wstring TemplatePath(const Installation& installation, bool zovGroup) {
    return installation.File(zovGroup ? ZovTemplateName : ZipTemplateName);
}

// ---------------------------------------------------------------------------------------------
// The remembered previous owner. Setup keeps it twice: under HKEY_CURRENT_USER, for the
// archiver's own use, and under HKEY_LOCAL_MACHINE, where only administrators can write. The
// second copy is given back into the machine's classes exactly. An earlier version of the
// archiver kept only the first: that copy is given back where it cannot reach beyond the user
// (ReadUsersRecord), since the user's own programs can change it.

struct RememberedState {
    bool existed = true;              // the extension's class key existed
    std::optional<std::wstring> type; // its default value; nothing when it had none
    std::wstring shellNew;            // "FileName", "*" for "NullFile", or empty
    // Read from the user's copy alone: an extension that did not exist loses only what the
    // archiver wrote into its key.
    bool usersRecord = false;
    // The previous owner to give back in the user's own classes; empty for none.
    std::wstring usersOwner;
};

// What releasing an extension gives back when nothing was remembered: an empty default value,
// and no "New" entry.
RememberedState NothingRemembered() {
    RememberedState state;
    state.type.emplace();
    return state;
}

// A remembered value, or nothing when it is missing. It is read with two different fallbacks,
// so that a missing value is told from a stored one whether the registry or a settings file
// answers.
std::optional<DWORD> ReadRememberedNumber(HKEY root, const std::wstring& key,
                                          std::wstring_view name) {
    const DWORD first = GetRegNumber(root, key, name, 0);
    if (first != GetRegNumber(root, key, name, 1))
        return std::nullopt;
    return first;
}

std::optional<std::wstring> ReadRememberedText(const std::wstring& key, std::wstring_view name) {
    std::wstring first;
    std::wstring second;
    GetRegString(HKEY_LOCAL_MACHINE, key, name, first, L"");
    GetRegString(HKEY_LOCAL_MACHINE, key, name, second, L"-");
    if (first != second)
        return std::nullopt;
    return first;
}

// True when the machine's own "OpenWithProgids" key of the extension, which only administrators
// write, lists the class, as Windows lists "CompressedFolder" for ".zip".
bool ListedForExtension(std::wstring_view extension, const std::wstring& progId) {
    std::wstring ignored;
    return !progId.empty() &&
           GetRegString(HKEY_LOCAL_MACHINE, ClassKey(extension) + L"\\OpenWithProgids", progId,
                        ignored, L"");
}

// What an earlier version of the archiver remembered for the extension, under HKEY_CURRENT_USER
// alone. Every program of the user can write that copy, so it reaches the machine's classes only
// as far as administrators allow:
// - An extension that existed gets its previous owner back in the user's own classes, and
//   machine-wide instead only when the machine lists that class for the extension
//   (ListedForExtension). The machine's key is otherwise released as if nothing had been
//   remembered: an empty default value.
// - An extension that did not exist loses in the machine's classes only what the archiver wrote
//   there: its default value, and the key when nothing else is left in it.
// - The remembered "New" entry is not given back.
RememberedState ReadUsersRecord(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    RememberedState state = NothingRemembered();
    const std::optional<DWORD> exist = ReadRememberedNumber(HKEY_CURRENT_USER, memory, L"Exist");
    if (!exist)
        return state;
    state.usersRecord = true;
    if (*exist == 0) {
        state.existed = false;
        state.type.reset();
        return state;
    }
    std::wstring type;
    GetRegString(HKEY_CURRENT_USER, memory, L"Type", type, L"");
    if (type.empty() || IsOurProgId(type))
        return state;
    if (ListedForExtension(extension, type))
        state.type = std::move(type);
    else
        state.usersOwner = std::move(type);
    return state;
}

// The state that setup recorded for the extension under HKEY_LOCAL_MACHINE, exactly as it was
// recorded. A previous owner that is the archiver's own type counts as none. Without a recorded
// "Exist" there, what the user's copy allows (ReadUsersRecord).
RememberedState ReadRememberedState(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    const std::optional<DWORD> exist = ReadRememberedNumber(HKEY_LOCAL_MACHINE, memory, L"Exist");
    if (!exist)
        return ReadUsersRecord(extension);
    RememberedState state;
    if (*exist == 0) {
        state.existed = false;
        return state;
    }
    state.type = ReadRememberedText(memory, L"Type");
    if (state.type && IsOurProgId(*state.type))
        state.type->clear();
    GetRegString(HKEY_LOCAL_MACHINE, memory, L"ShellNew", state.shellNew, L"");
    return state;
}

// Creates or overwrites the template, an entry of the installation folder that holds it
// (WritePlaceFile). A file that cannot be written is skipped.
void WriteTemplate(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    std::wstring folder = path;
    RemoveNameFromPath(folder);
    (void)WritePlaceFile(
        {folder, GetFileName(path)},
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Writes the template unless a file of the template's size is there already (its content is
// then the user's business).
void EnsureTemplate(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    FindData found;
    if (FindFile::FindOne(path, found) && found.size == bytes.size())
        return;
    WriteTemplate(path, bytes);
}

// Writes one copy of the state; 0 when every value was written, else the first failure.
DWORD WriteRememberedCopy(HKEY root, const std::wstring& memory, bool exists,
                          const std::optional<std::wstring>& type, const std::wstring& shellNew) {
    DWORD status = SetRegNumber(root, memory, L"Exist", exists ? 1 : 0);
    if (type) {
        const DWORD written = SetRegString(root, memory, L"Type", *type);
        status = status != ERROR_SUCCESS ? status : written;
    } else {
        DeleteRegValue(root, memory, L"Type");
    }
    const DWORD written = SetRegString(root, memory, L"ShellNew", shellNew);
    return status != ERROR_SUCCESS ? status : written;
}

// Remembers what the extension opens with now, before the archiver takes it, in both copies. A
// key without a default value gets no "Type", so that releasing it can give back the missing
// value rather than an empty one; a "Type" left from an earlier state is removed. True when the
// copy under HKEY_LOCAL_MACHINE was written whole: only then may the extension be taken.
bool RememberPresentState(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    const std::wstring shellNew = ShellNewKey(extension);
    const bool exists = OutsideKeyExists(HKEY_LOCAL_MACHINE, ClassKey(extension));

    std::optional<std::wstring> type(std::in_place);
    if (!GetRegString(HKEY_LOCAL_MACHINE, ClassKey(extension), L"", *type, L""))
        type.reset();

    std::wstring newEntry;
    GetRegString(HKEY_LOCAL_MACHINE, shellNew, L"FileName", newEntry, L"");
    if (newEntry.empty()) {
        std::wstring nullFile;
        if (GetRegString(HKEY_LOCAL_MACHINE, shellNew, L"NullFile", nullFile, L""))
            newEntry = NullFileMark;
    }
    WriteRememberedCopy(HKEY_CURRENT_USER, memory, exists, type, newEntry);
    return WriteRememberedCopy(HKEY_LOCAL_MACHINE, memory, exists, type, newEntry) == ERROR_SUCCESS;
}

// Makes the remembered states durable before any class changes: a kill or a power cut after the
// change must not lose what it replaced.
void MakeRememberedStatesDurable() {
    FlushRegKey(HKEY_LOCAL_MACHINE, RememberedKeyRoot);
    FlushRegKey(HKEY_CURRENT_USER, RememberedKeyRoot);
}

// Gives the extension its archiver "New" entry.
void SetNewEntry(const Installation& installation, std::wstring_view extension, bool zovGroup) {
    const std::wstring shellNew = ShellNewKey(extension);
    DeleteRegKey(HKEY_LOCAL_MACHINE, shellNew);
    const std::wstring path = TemplatePath(installation, zovGroup);
    if (zovGroup)
        EnsureTemplate(path, ZovTemplate);
    else
        EnsureTemplate(path, ZipTemplate);
    SetRegString(HKEY_LOCAL_MACHINE, shellNew, L"FileName", path);
}

// Gives the extension's "New" entry back to what was remembered, as far as the entry is the
// archiver's: a "FileName" that names anything but the archiver's template stays, and so does
// the rest of the key. Each step leaves a state a rerun finishes: the remembered entry is
// written before the archiver's goes.
void RestoreNewEntry(const Installation& installation, std::wstring_view extension, bool zovGroup,
                     const RememberedState& remembered) {
    const std::wstring shellNew = ShellNewKey(extension);
    std::wstring fileName;
    const bool hasFileName = GetRegString(HKEY_LOCAL_MACHINE, shellNew, L"FileName", fileName, L"");
    const bool ours =
        hasFileName && CompareNoCase(fileName, TemplatePath(installation, zovGroup)) == 0;
    if (hasFileName && !ours)
        return; // another program's entry

    const std::wstring_view restore =
        remembered.existed ? std::wstring_view(remembered.shellNew) : std::wstring_view();
    if (!restore.empty() && restore.front() != NullFileMark.front()) {
        SetRegString(HKEY_LOCAL_MACHINE, shellNew, L"FileName", restore); // replaces ours
        return;
    }
    if (!restore.empty())
        SetRegString(HKEY_LOCAL_MACHINE, shellNew, L"NullFile", L"");
    if (ours)
        DeleteRegValue(HKEY_LOCAL_MACHINE, shellNew, L"FileName");
    if (restore.empty())
        DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, shellNew); // the key held our entry alone
}

// Gives the previous owner back in the user's own classes, unless the user has chosen another
// one there since.
void GiveBackInUsersClasses(std::wstring_view extension, const std::wstring& owner) {
    const std::wstring key = ClassesKey(extension);
    std::wstring present;
    GetRegString(HKEY_CURRENT_USER, key, L"", present, L"");
    if (present.empty() || IsOurProgId(present))
        SetRegString(HKEY_CURRENT_USER, key, L"", owner);
}

// Gives the extension its remembered default value back. The step in the machine's classes makes
// it stop being the archiver's, so it comes last: until then a rerun still sees it as ours and
// finishes.
void RestoreOwner(std::wstring_view extension, const RememberedState& remembered) {
    if (!remembered.usersOwner.empty())
        GiveBackInUsersClasses(extension, remembered.usersOwner);
    const std::wstring key = ClassKey(extension);
    if (!remembered.existed && remembered.usersRecord) {
        // The default value is the archiver's; the key goes with it only when nothing else is in
        // it, in one step.
        if (!DeleteRegKeyIfOnly(HKEY_LOCAL_MACHINE, key, L""))
            DeleteRegValue(HKEY_LOCAL_MACHINE, key, L"");
    } else if (!remembered.existed) {
        DeleteRegKey(HKEY_LOCAL_MACHINE, key);
        if (OutsideKeyExists(HKEY_LOCAL_MACHINE, key)) // others added sub-keys
            SetRegString(HKEY_LOCAL_MACHINE, key, L"", L"");
    } else if (remembered.type) {
        SetRegString(HKEY_LOCAL_MACHINE, key, L"", *remembered.type);
    } else {
        DeleteRegValue(HKEY_LOCAL_MACHINE, key, L""); // it had no default value
    }
}

// Puts back what no longer applies to an extension that opens with the archiver: its previous
// "New" entry, and, when it is released, its previous file type.
void RestoreRememberedState(const Installation& installation, std::wstring_view extension,
                            bool associate, bool zovGroup, bool templateGroup) {
    const RememberedState remembered = ReadRememberedState(extension);
    if (templateGroup)
        RestoreNewEntry(installation, extension, zovGroup, remembered);
    if (!associate)
        RestoreOwner(extension, remembered);
}

// Associates or releases one extension. remembered tells that the present state of an extension
// that is not the archiver's yet has already been remembered and made durable; otherwise that is
// done here, and an extension whose state could not be remembered is not taken.
void ApplyOne(const Installation& installation, std::wstring_view extension, bool associate,
              bool newEntriesAllowed, bool zovGroup, bool zipGroup, bool remembered) {
    // The defaults are those the context menu items dialog shows.
    const bool makeNew = newEntriesAllowed &&
                         !(zovGroup && GetRegNumber(MenuItemsKey, NewZovItem,
                                                    ContextMenuItemDefault(NewZovItem)) == 0) &&
                         !(zipGroup && GetRegNumber(MenuItemsKey, NewZipItem,
                                                    ContextMenuItemDefault(NewZipItem)) == 0);
    const bool templateGroup = zovGroup || zipGroup;

    if (associate) {
        // Once the extension is ours, the state remembered when it was taken stays.
        if (!IsOurAssociation(extension) && !remembered) {
            if (!RememberPresentState(extension))
                return; // what it replaced could not be kept: it is not taken
            MakeRememberedStatesDurable();
        }
        SetRegString(HKEY_LOCAL_MACHINE, ClassKey(extension), L"",
                     zipGroup ? ProgIdZip : ProgIdArchive);
        if (makeNew && templateGroup)
            SetNewEntry(installation, extension, zovGroup);
    }

    // An extension another program has taken since is left alone.
    if (IsOurAssociation(extension) && !(associate && makeNew))
        RestoreRememberedState(installation, extension, associate, zovGroup, templateGroup);
}

// Writes the icon only when the machine's file type has none.
void SetIconIfMissing(const std::wstring& progId, const std::wstring& icon) {
    const std::wstring key = ClassKey(progId) + L"\\DefaultIcon";
    std::wstring present;
    GetRegString(HKEY_LOCAL_MACHINE, key, L"", present, L"");
    if (present.empty())
        SetRegString(HKEY_LOCAL_MACHINE, key, L"", icon);
}

void RegisterProgId(std::wstring_view progId, int descriptionId, const std::wstring& command,
                    const std::wstring& icon) {
    const std::wstring key = ClassKey(progId);
    SetRegString(HKEY_LOCAL_MACHINE, key, L"", LookupString(descriptionId));
    SetRegString(HKEY_LOCAL_MACHINE, key + L"\\shell\\open\\command", L"", command);
    SetIconIfMissing(std::wstring(progId), icon);
}

} // namespace

bool RegisterProgIds(const Installation& installation) noexcept {
    const std::wstring program = installation.File(L"Tolvik.exe");
    const std::wstring command = L"\"" + program + L"\" \"%1\"";
    const std::wstring archiveIcon = program + L",0";
    const std::wstring volumeIcon = program + L",1";

    // The first write tells whether the machine's classes can be written at all.
    if (SetRegString(HKEY_LOCAL_MACHINE, ClassKey(ProgIdArchive), L"",
                     LookupString(IDS_TOLVIKARC)) == ERROR_ACCESS_DENIED)
        return false;
    SetRegString(HKEY_LOCAL_MACHINE, ClassKey(ProgIdArchive) + L"\\shell\\open\\command", L"",
                 command);
    SetIconIfMissing(std::wstring(ProgIdArchive), archiveIcon);

    RegisterProgId(ProgIdZip, IDS_TOLVIKZIPARC, command, archiveIcon);

    SetRegString(HKEY_LOCAL_MACHINE, ClassKey(L".rev"), L"", ProgIdRecoveryVolume);
    RegisterProgId(ProgIdRecoveryVolume, IDS_ZOVRECVOL, command, volumeIcon);

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

void ApplyAssociations(const SetupOptions& options, const Installation& installation) noexcept {
    try {
        // First everything that is about to be taken is remembered and made durable at once;
        // then the classes change.
        std::vector<std::wstring> notTaken;
        bool rememberedAny = false;
        for (std::size_t group = 0; group < AssociationGroupCount; ++group) {
            if (!options.Associate[group])
                continue;
            ForEachExtension(AssociationGroups[group].extensions, [&](std::wstring_view extension) {
                if (IsOurAssociation(extension))
                    return;
                if (RememberPresentState(extension))
                    rememberedAny = true;
                else
                    notTaken.emplace_back(extension);
            });
        }
        if (rememberedAny)
            MakeRememberedStatesDurable();

        for (std::size_t group = 0; group < AssociationGroupCount; ++group) {
            const bool associate = options.Associate[group];
            ForEachExtension(AssociationGroups[group].extensions, [&](std::wstring_view extension) {
                if (associate &&
                    std::find(notTaken.begin(), notTaken.end(), extension) != notTaken.end())
                    return;
                ApplyOne(installation, extension, associate, options.ShellExt, group == ZovGroup,
                         group == ZipGroup, true);
            });
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for a key path: the associations stay as far as they got.
    }
}

void ApplyAssociation(const Installation& installation, std::wstring_view extension, bool associate,
                      bool newEntriesAllowed, bool zovGroup, bool zipGroup) noexcept {
    try {
        ApplyOne(installation, extension, associate, newEntriesAllowed, zovGroup, zipGroup, false);
    } catch (const std::bad_alloc&) {
        // As above.
    }
}

bool IsOurAssociation(std::wstring_view extension) noexcept {
    try {
        std::array<wchar_t, AssociationTypeBufferSize> type{};
        GetRegStringBuf(HKEY_LOCAL_MACHINE, ClassKey(extension), L"", type, L"");
        return IsOurProgId(std::wstring_view(type.data()));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tolvik
