// Headers every test source includes, compiled once (target_precompile_headers). Marked as a
// system header, as these headers are everywhere else: warnings inside them stay off.
#pragma once
#pragma GCC system_header

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>
