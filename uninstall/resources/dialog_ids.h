// Control ids of the completion dialog ("DONEDLG") and the context menu items dialog
// ("SETUPCONTEXTITEMS"), shared by their templates and their code. The check boxes and headings
// of the context menu items dialog are named in the language file's name table, which defines
// their ids.
#pragma once

#include "named_ids.h"

// Completion dialog.
#define IDC_INSTINFO 5101 // the information text
#define IDC_WHATSNEW 5103
#define IDC_RUNTOLVIK 5104
#define IDC_VIEWHELP 5105
#define IDC_VIEWLICENSE 5106
#define IDC_HOMEPAGE 5108
#define IDC_THANKS 5109 // the heading

// Context menu items dialog: the archive masks.
#define IDC_CONTEXTALWAYSARC 127
