#include "support/elevation.h"

#include "support/handles.h"

#include <windows.h>

namespace tolvik {

#ifdef TOLVIK_TEST_SEAMS
namespace {

std::optional<bool>& ElevationOverride() {
    static std::optional<bool> value;
    return value;
}

} // namespace

void SetElevationOverrideForTests(std::optional<bool> elevated) {
    ElevationOverride() = elevated;
}
#endif

bool IsProcessElevated() noexcept {
#ifdef TOLVIK_TEST_SEAMS
    if (ElevationOverride())
        return *ElevationOverride();
#endif
    UniqueHandleKernel token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

} // namespace tolvik
