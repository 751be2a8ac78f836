// Entry point of Uninstall.exe.
#include "program/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return tolvik::RunProgram(instance);
}
