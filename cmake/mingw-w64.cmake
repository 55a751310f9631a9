# Cross build of KIVCONF.dll for 64-bit Windows with MinGW-w64 on Debian.
# The posix thread model is needed for std::mutex and thread_local; the
# runtime libraries are linked statically so that the DLL and the test
# programs depend on system DLLs only. Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
# Static runtimes inside a DLL: keep their symbols out of the export table and
# avoid duplicate unwinder definitions.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")

find_program(KIVCONF_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KIVCONF_WINE64)
  find_program(KIVCONF_WINE64 NAMES wine64 wine)
endif()
# Test programs run under Wine through a wrapper that keeps Wine's report of
# their debugger output apart, for the tests of handle messages.
if(KIVCONF_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${KIVCONF_WINE64})
endif()
