// Resource and string ids of the executable (shared by the .rc and the code).
#pragma once

#define IDS_UNINSTALLZOV 5106
#define IDS_UNINSTALLCOMPLETED 5107
#define IDS_UNINSTALLSHOULDDELETE 5108
