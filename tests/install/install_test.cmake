# Installs the build into a fresh prefix, then builds a plain C caller
# (examples/list_queues.c, in a project with no C++ enabled) against it
# through the CMake package and through pkg-config, each with the shared and
# the static library, and has each read the sample installation. The
# installed tool runs from the prefix, and builds again from it alone.
# Arguments: BUILD_DIR WORK_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
# SANITIZE_FLAGS, and for a cross build TOOLCHAIN_FILE and EMULATOR (its words
# joined by "|").
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a built caller on the sample installation and checks what it read.
include(${SOURCE_DIR}/tests/example/list_queues_check.cmake)
set(sample ${LIST_QUEUES_SAMPLE})

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/kivconf.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(cross "")
set(exe "")
set(link_flags "${SANITIZE_FLAGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(TOOLCHAIN_FILE)
  # The DLL, and import libraries for MinGW and for other tool chains.
  foreach(f bin/KIVCONF.dll lib/libKIVCONF.dll.a lib/KIVCONF.lib)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  # The tool chain confines package searches to the target's root.
  file(GLOB config_dir LIST_DIRECTORIES true ${prefix}/*/cmake/kivconf)
  set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DZLIB_USE_STATIC_LIBS=ON -Dkivconf_DIR=${config_dir})
  set(exe .exe)
  # Callers' programs carry their own C++ runtime, as the DLL does.
  set(link_flags "-static")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}" ${cross})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
if(TOOLCHAIN_FILE)
  # The DLL is found next to the program, as callers ship it.
  file(COPY ${prefix}/bin/KIVCONF.dll DESTINATION ${WORK_DIR}/cmake-build)
endif()
check_list_queues(${emulator} ${WORK_DIR}/cmake-build/consumer_shared${exe})
check_list_queues(${emulator} ${WORK_DIR}/cmake-build/consumer_static${exe})

# The installed tool, and the tool built from the installed package alone.
# A build for the system's prefix installs the tool without a run path.
set(tool_env "")
if(NOT TOOLCHAIN_FILE)
  file(GLOB_RECURSE shared_lib ${prefix}/libkivconf.so.1)
  get_filename_component(libdir "${shared_lib}" DIRECTORY)
  set(tool_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})
endif()
function(check_tool tool)
  run(${tool_env} ${emulator} ${tool} --local ${sample} servers)
  string(FIND "${last_output}" "printsrv-north.office.example:4711" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${tool}: the sample's servers not listed:\n${last_output}")
  endif()
endfunction()
if(NOT EXISTS ${prefix}/bin/kivconf${exe})
  message(FATAL_ERROR "not installed: bin/kivconf${exe}")
endif()
check_tool(${prefix}/bin/kivconf${exe})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tools/kivconf -B ${WORK_DIR}/tool-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}" ${cross})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/tool-build)
if(TOOLCHAIN_FILE)
  file(COPY ${prefix}/bin/KIVCONF.dll DESTINATION ${WORK_DIR}/tool-build)
endif()
check_tool(${WORK_DIR}/tool-build/kivconf${exe})
if(TOOLCHAIN_FILE)
  message(STATUS "kivconf.pc and the manual page are for Linux; not checked in the Windows build")
  return()
endif()
file(GLOB man_page ${prefix}/share/man/man1/kivconf.1.gz)
if(NOT man_page)
  message(FATAL_ERROR "not installed: share/man/man1/kivconf.1.gz")
endif()

file(GLOB pcfile ${prefix}/*/pkgconfig/kivconf.pc ${prefix}/*/*/pkgconfig/kivconf.pc)
if(NOT pcfile)
  message(FATAL_ERROR "kivconf.pc not installed")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
# A plain prefix, the one installed to, not one found from the file's place.
run(pkg-config --variable=prefix kivconf)
string(STRIP "${last_output}" pc_prefix)
if(NOT pc_prefix STREQUAL prefix)
  message(FATAL_ERROR "kivconf.pc: prefix ${pc_prefix}, installed to ${prefix}")
endif()
run(pkg-config --cflags --libs kivconf)
separate_arguments(flags UNIX_COMMAND "${last_output}")
run(${C_COMPILER} ${sanitize} ${SOURCE_DIR}/examples/list_queues.c ${flags} -o ${WORK_DIR}/pc_shared)
check_list_queues(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/pc_shared)
# Static: the README's "cc -static prog.c $(pkg-config --static --cflags
# --libs kivconf)". The sanitizers' runtimes do not link into a static
# program: that build takes the archive by its file name instead.
run(pkg-config --static --cflags --libs kivconf)
if(SANITIZE_FLAGS)
  string(REPLACE "-lkivconf" "-l:libkivconf.a" static_flags "${last_output}")
else()
  set(static_flags "-static ${last_output}")
endif()
separate_arguments(flags UNIX_COMMAND "${static_flags}")
run(${C_COMPILER} ${sanitize} ${SOURCE_DIR}/examples/list_queues.c ${flags} -o ${WORK_DIR}/pc_static)
# Run without the prefix's library path: only a program that holds the
# library itself gets through.
check_list_queues(${WORK_DIR}/pc_static)
