#pragma once
#include <windows.h>
namespace tolvik {
int RunProgram(HINSTANCE instance);
}
