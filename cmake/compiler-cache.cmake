# Build paths, and the compiler cache.
#
# Every C and C++ compile names its files relative to the clone: sources as "uninstall/...",
# "tests/...", the build folder as "build" (in the debug information and in __FILE__). The release
# needs this for its bytes to depend on the sources alone (release.cmake); every build needs it
# for a cached object to serve another clone of the same commit.
#
# With TOLVIK_COMPILER_CACHE (on in the presets) each compile goes through ccache when it is
# installed (scripts/bootstrap installs it), so that a fresh clone on a machine that has built the
# project before takes the objects from the cache instead of compiling them again. ccache is told
# the clone's root (base_dir): it hashes, and hands the compiler, the paths inside the clone
# relative to the build folder ("../../uninstall/..."), and the third map below names those as the
# first one names the absolute ones, so a cached object is byte for byte what the compiler makes
# without the cache (scripts/check-reproducible compares a build with the cache disabled,
# CCACHE_DISABLE=1, against the clone's own). Precompiled headers may be cached as long as their
# macros and time stamps are left out of the checks (sloppiness): nothing of ours reads __DATE__
# or __TIME__, and a changed definition changes the command line, which is hashed.
# The later map wins where two match (a build folder inside the clone).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
file(RELATIVE_PATH tolvik_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" tolvik_source_from_build "${tolvik_source_from_build}")
if(tolvik_source_from_build) # empty when the build folder is the clone's root
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${tolvik_source_from_build}/=>")
endif()

option(TOLVIK_COMPILER_CACHE "Compile through ccache when it is installed" OFF)
if(TOLVIK_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(TOLVIK_CCACHE ccache)
  if(TOLVIK_CCACHE)
    set(tolvik_launcher /usr/bin/env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros ${TOLVIK_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${tolvik_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${tolvik_launcher})
    message(STATUS "Compiler cache: ${TOLVIK_CCACHE}")
  else()
    message(STATUS "Compiler cache: none (ccache is not installed; scripts/bootstrap installs it)")
  endif()
endif()
