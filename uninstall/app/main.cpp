// Entry point of Uninstall.exe.
#include "app/run.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return tolvik::RunProgram(instance);
    } catch (...) {
        // Out of memory or another unexpected failure: never report it as success.
        return 1;
    }
}
