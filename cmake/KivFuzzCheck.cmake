# -DKIVCONF_FUZZ=ON: stops at configure time unless the compiler can build
# libFuzzer targets. The library's coverage instrumentation calls hooks that
# the sanitizer runtime defines, so every other program of the build links
# once the sanitizers are on.
if(NOT KIVCONF_FUZZ)
  return()
endif()
if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KIVCONF_FUZZ needs clang for libFuzzer, but the compilers are "
          "${CMAKE_C_COMPILER_ID} and ${CMAKE_CXX_COMPILER_ID}. Configure a fresh build "
          "directory with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++, "
          "or use scripts/fuzz.sh.")
endif()
if(NOT KIVCONF_SERVERS)
  message(FATAL_ERROR "KIVCONF_FUZZ needs KIVCONF_SERVERS: some targets fuzz the servers' sessions.")
endif()
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]] KIVCONF_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT KIVCONF_HAVE_LIBFUZZER)
  message(FATAL_ERROR "KIVCONF_FUZZ: ${CMAKE_CXX_COMPILER} cannot link a libFuzzer target "
          "(Debian: apt-get install libclang-rt-14-dev).")
endif()
if(NOT KIVCONF_SANITIZE)
  message(STATUS "KIVCONF_FUZZ: building with the sanitizers (KIVCONF_SANITIZE)")
  set(KIVCONF_SANITIZE ON)
endif()
