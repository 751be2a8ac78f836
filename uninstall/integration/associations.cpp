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

// Remembers what the extension opens with now, before the archiver takes it.
void RememberPresentState(std::wstring_view extension) {
    const std::wstring memory = RememberedKey(extension);
    const std::wstring shellNew = ShellNewKey(extension);
    SetRegNumber(memory, L"Exist", ClassKeyExists(extension) ? 1 : 0);

    std::wstring type;
    GetRegString(HKEY_CLASSES_ROOT, extension, L"", type, L"");
    SetRegString(memory, L"Type", type);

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
    const std::wstring memory = RememberedKey(extension);
    const std::wstring shellNew = ShellNewKey(extension);
    const bool existed = GetRegNumber(memory, L"Exist", 1) != 0;

    if (!associate) {
        std::wstring type;
        GetRegString(memory, L"Type", type, L"");
        if (IsOurProgId(type))
            type.clear();
        if (existed) {
            SetRegString(HKEY_CLASSES_ROOT, extension, L"", type);
        } else {
            SetRegString(HKEY_CLASSES_ROOT, extension, L"", L"");
            if (templateGroup)
                DeleteRegKey(HKEY_CLASSES_ROOT, shellNew);
            DeleteRegKey(HKEY_CLASSES_ROOT, extension); // stays when others added sub-keys
        }
    }

    if (!templateGroup)
        return;
    if (!existed) {
        DeleteRegKey(HKEY_CLASSES_ROOT, shellNew);
        return;
    }
    std::wstring newEntry;
    GetRegString(memory, L"ShellNew", newEntry, L"");
    DeleteRegValue(HKEY_CLASSES_ROOT, shellNew, L"FileName");
    if (newEntry.empty())
        return;
    if (newEntry.front() == NullFileMark.front())
        SetRegString(HKEY_CLASSES_ROOT, shellNew, L"NullFile", L"");
    else
        SetRegString(HKEY_CLASSES_ROOT, shellNew, L"FileName", newEntry);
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
