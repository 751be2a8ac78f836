// The fixed table of archive association groups behind SetupOptions::Associate.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tolvik {

struct AssociationGroup {
    std::wstring_view keyExtension; // names the group's registry key
    std::wstring_view extensions;   // every extension of the group, each beginning with a dot
    int checkBoxId;                 // the setup dialog check box that shows the choice
    std::string_view controlName;   // its name in the language file
};

inline constexpr std::size_t AssociationGroupCount = 18;
inline constexpr std::size_t ZovGroup = 0;
inline constexpr std::size_t ZipGroup = 1;

// In index order: the index is the position in SetupOptions::Associate and in the "init" flags.
inline constexpr std::array<AssociationGroup, AssociationGroupCount> AssociationGroups{{
    {L".zov", L".zov", 5101, "IDC_ASSOCZOV"},
    {L".zip", L".zip", 5102, "IDC_ASSOCZIP"},
    {L".cab", L".cab", 5103, "IDC_ASSOCCAB"},
    {L".arj", L".arj", 5104, "IDC_ASSOCARJ"},
    {L".lz", L".lz.tlz", 5115, "IDC_ASSOCLZ"},
    {L".lzh", L".lzh.lha", 5105, "IDC_ASSOCLZH"},
    {L".7z", L".7z", 5106, "IDC_ASSOC7Z"},
    {L".tar", L".tar", 5107, "IDC_ASSOCTAR"},
    {L".gz", L".gz.tgz", 5108, "IDC_ASSOCGZ"},
    {L".uue", L".uue.xxe.uu", 5109, "IDC_ASSOCUUE"},
    {L".bz2", L".bz2.tbz2.bz.tbz", 5110, "IDC_ASSOCBZ2"},
    {L".jar", L".jar", 5111, "IDC_ASSOCJAR"},
    {L".iso", L".iso", 5112, "IDC_ASSOCISO"},
    {L".z", L".z.taz", 5114, "IDC_ASSOCZ"},
    {L".xz", L".xz.txz", 5113, "IDC_ASSOCXZ"},
    {L".zipx", L".zipx", 5116, "IDC_ASSOCZIPX"},
    {L".zst", L".zst.tzst", 5117, "IDC_ASSOCZST"},
    {L".001", L".001", 5118, "IDC_ASSOC001"},
}};

// Setup dialog check boxes of the other choices.
inline constexpr int IdcLinkDesktop = 5119;
inline constexpr int IdcLinkStartMenu = 5120;
inline constexpr int IdcLinkPrograms = 5121;
inline constexpr int IdcShellExt = 5122;
inline constexpr int IdcShellCascaded = 5123;
inline constexpr int IdcShellIcons = 5124;
inline constexpr int IdcShellLegacyMenu = 5125;

// Calls f(extension) for each extension of a group's list, in order: ".bz2.tbz2" gives ".bz2"
// and ".tbz2". An extension is at most MaxExtensionLength characters.
inline constexpr std::size_t MaxExtensionLength = 49;
template <typename F> void ForEachExtension(std::wstring_view list, F&& f) {
    while (!list.empty()) {
        std::size_t next = list.find(L'.', 1);
        std::wstring_view extension = list.substr(0, next);
        f(extension.substr(0, MaxExtensionLength));
        if (next == std::wstring_view::npos)
            break;
        list.remove_prefix(next);
    }
}

} // namespace tolvik
