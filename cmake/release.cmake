# Release builds. Two promises to whoever installs the exe:
# - the same commit gives the same bytes, whatever folder the clone lies in and whenever it is
#   built (scripts/check-reproducible compares two builds), its debug file included;
# - the exe carries the hardening that administrators' scanners look for in an elevated program:
#   ASLR with high entropy, DEP and a stack protector (tests/check-release-exe checks them).
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()

# No link time stamp (the PE header's TimeDateStamp stays zero). Build paths are out of the debug
# information and of __FILE__ in every build (compiler-cache.cmake): sources are named relative to
# the clone ("uninstall/..."), the build folder as "build".
target_link_options(tolvik_flags INTERFACE
  -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# Size: each function and each datum in a section of its own, and the linker drops the sections
# nothing reaches (the exe keeps only the code it can run). Deterministic, like the rest.
target_compile_options(tolvik_flags INTERFACE -ffunction-sections -fdata-sections)
target_link_options(tolvik_flags INTERFACE -Wl,--gc-sections)

# A stack protector, and the checked forms of the C library's buffer functions. Both need
# libssp, which -fstack-protector-strong links; -static takes its static form, so the exe still
# imports only system DLLs.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_REQUIRED_LINK_OPTIONS -static -fstack-protector-strong)
check_cxx_source_compiles([[
  #include <cstring>
  int main(int argc, char** argv) {
    char buffer[16];
    std::strcpy(buffer, argv[argc - 1]);
    return buffer[0];
  }]] TOLVIK_HAVE_STACK_PROTECTOR_AND_FORTIFY)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(TOLVIK_HAVE_STACK_PROTECTOR_AND_FORTIFY)
  target_compile_options(tolvik_flags INTERFACE -fstack-protector-strong)
  target_compile_definitions(tolvik_flags INTERFACE _FORTIFY_SOURCE=2)
  target_link_options(tolvik_flags INTERFACE -fstack-protector-strong)
else()
  message(WARNING "The toolchain cannot link -fstack-protector-strong with -D_FORTIFY_SOURCE=2: "
                  "the release exe is built without them, and tests/check-release-exe fails.")
endif()
