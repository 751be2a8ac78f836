// Control ids of the setup dialog "SETUPDLG", shared by its template (setup_dialog.rc) and its
// code. The association check boxes are not in the order of the association groups: their ids
// are fixed by the language file's names (model/association_groups.h ties each group to its box).
#pragma once

// Group headings: IDC_ASSOCWITH, IDC_INTEGRATIONINTERFACE, IDC_SHELLINTEGRATION.
#include "named_ids.h"

// One check box per association group.
#define IDC_ASSOCZOV 5101
#define IDC_ASSOCZIP 5102
#define IDC_ASSOCCAB 5103
#define IDC_ASSOCARJ 5104
#define IDC_ASSOCLZH 5105
#define IDC_ASSOC7Z 5106
#define IDC_ASSOCTAR 5107
#define IDC_ASSOCGZ 5108
#define IDC_ASSOCUUE 5109
#define IDC_ASSOCBZ2 5110
#define IDC_ASSOCJAR 5111
#define IDC_ASSOCISO 5112
#define IDC_ASSOCXZ 5113
#define IDC_ASSOCZ 5114
#define IDC_ASSOCLZ 5115
#define IDC_ASSOCZIPX 5116
#define IDC_ASSOCZST 5117
#define IDC_ASSOC001 5118

// Shortcuts and shell integration.
#define IDC_LINKDESKTOP 5119
#define IDC_LINKSTARTMENU 5120
#define IDC_LINKPROGRAMS 5121
#define IDC_SHELLEXT 5122
#define IDC_SHELLCASCADED 5123
#define IDC_SHELLICONS 5124
#define IDC_SHELLLEGACYMENU 5125

// Checks or unchecks every association check box.
#define IDC_ASSOCALL 5126
// The explanatory note (a rich edit control of the rich edit 2.0 library).
#define IDC_SETUPNOTE 5127
// Opens the context menu items dialog.
#define IDC_SETCONTEXTMENU 5128

#ifndef RC_INVOKED

namespace tolvik {

inline constexpr int IdcFirstAssociation = IDC_ASSOCZOV;
inline constexpr int IdcLastAssociation = IDC_ASSOC001;
inline constexpr int IdcAssocAll = IDC_ASSOCALL;
inline constexpr int IdcSetupNote = IDC_SETUPNOTE;
inline constexpr int IdcSetContextMenu = IDC_SETCONTEXTMENU;

} // namespace tolvik

#endif // RC_INVOKED
