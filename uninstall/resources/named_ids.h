// Ids that the language file's name table names and this program chooses itself: strings it
// never looks up, the group labels of the setup dialog and the controls of the context menu items
// dialog. Plain defines, shared by the dialog templates, their code and the name table
// (localization/language_names.h).
#pragma once

// Strings that the language file may carry but the program never looks up.
#define IDS_WARN32BIT 5127
#define IDS_INSTREBOOTREQUIRED 5128
#define IDS_32BIT 5151

// Group labels of the setup dialog.
#define IDC_ASSOCWITH 5140
#define IDC_INTEGRATIONINTERFACE 5141
#define IDC_SHELLINTEGRATION 5142

// Controls of the context menu items dialog.
#define IDC_CONTEXTMENUITEMS 5201
#define IDC_CONTEXTEXTRACTTO 5202
#define IDC_CONTEXTEXTRACTHERE 5203
#define IDC_CONTEXTEXTRACT 5204
#define IDC_CONTEXTEXTRACTSEPARATE 5205
#define IDC_CONTEXTOPENSFX 5206
#define IDC_CONTEXTOPENARC 5207
#define IDC_CONTEXTADD 5208
#define IDC_CONTEXTADDARC 5209
#define IDC_CONTEXTEMAILARC 5210
#define IDC_CONTEXTEMAILARCOPT 5211
#define IDC_CONTEXTTEST 5212
#define IDC_CONTEXTCONVERT 5213
#define IDC_CONTEXTTOPEXTRACT 5214
#define IDC_CONTEXTTOPEXTRACTTO 5215
#define IDC_CONTEXTTOPEXTRACTHERE 5216
#define IDC_CONTEXTTOPEXTRACTSEPARATE 5217
#define IDC_CONTEXTTOPADDARC 5218
#define IDC_CONTEXTTOPADD 5219
#define IDC_CONTEXTNEWMENU 5220
#define IDC_CONTEXTNEWZOV 5221
#define IDC_CONTEXTNEWZIP 5222
#define IDC_CONTEXTDROPMENU 5223
#define IDC_CONTEXTDRAGADD 5224
#define IDC_CONTEXTDRAGEXTRACT 5225
#define IDC_CONTEXTSFXARCHIVES 5226
#define IDC_CONTEXTSFXLOCAL 5227
#define IDC_CONTEXTSFXNETWORK 5228
#define IDC_CONTEXTSFXOTHER 5229
#define IDC_CONTEXTALWAYSARCTITLE 5230
