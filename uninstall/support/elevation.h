// Whether the process runs elevated: the one question the program asks of its token before it
// decides where a file may go and which of the user's places it may read.
#pragma once

#ifdef TOLVIK_TEST_SEAMS
#include <optional>
#endif

namespace tolvik {

// True when the process token says the process runs elevated (TokenElevation); also true when
// the token cannot be asked, so that a doubt never sends a file where the user can change it.
bool IsProcessElevated() noexcept;

#ifdef TOLVIK_TEST_SEAMS
// Test builds only: every Wine process runs elevated, so tests state the answer. nullopt asks
// the token again.
void SetElevationOverrideForTests(std::optional<bool> elevated);
#endif

} // namespace tolvik
