#include "program/startup.h"
namespace tolvik {
int RunProgram(HINSTANCE) { return 0; }
}
