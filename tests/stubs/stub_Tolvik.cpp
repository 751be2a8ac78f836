// Stand-in for the archiver's main program: records how it was started (start_record.h) and
// exits with 0. Tests also copy it under other names to stand in for a document's opener.
#include "start_record.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    stub::RecordStart();
    return 0;
}
