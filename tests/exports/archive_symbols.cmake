# Lists the external symbols the static archive defines and fails for any that
# a program linking it could collide with: everything but the twenty exported
# functions must be inside namespace kiv.
#
# cmake -DNM=nm -DARCHIVE=libkivconf.a -DEXPORTS=kivconf.map [-DWINDOWS=1] -P archive_symbols.cmake
cmake_minimum_required(VERSION 3.24)
foreach(var NM ARCHIVE EXPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "archive_symbols: ${var} not given")
  endif()
endforeach()

# The exported names: the global node of the version script.
file(READ ${EXPORTS} map_text)
string(REGEX MATCH "global:([^}]*)local:" global_node "${map_text}")
string(REGEX MATCHALL "KIV[A-Za-z]+" exported "${CMAKE_MATCH_1}")
list(LENGTH exported exported_count)
if(NOT exported_count EQUAL 20)
  message(FATAL_ERROR "archive_symbols: ${EXPORTS} names ${exported_count} functions, not 20")
endif()

execute_process(COMMAND ${NM} -P --defined-only -g ${ARCHIVE}
                OUTPUT_VARIABLE listing ERROR_VARIABLE nm_errors RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "archive_symbols: ${NM} failed on ${ARCHIVE}: ${nm_errors}")
endif()

# A mangled name inside kiv: a nested name (const, volatile or ref-qualified
# members too), or a vtable, VTT, typeinfo, typeinfo name, thread-local
# wrapper or initialiser, guard variable, lifetime-extended temporary, or local
# entity of one (also the guard variable of a local entity).
set(in_kiv "^_Z(T[VTISHW]|G[VR]Z?|Z)?N[rVKRO]*3kiv")
# The standard library's names, which a program may not define itself: the
# compiler instantiates its templates and inline functions where they are used.
set(std_name "^_Z(T[VTIS]|G[VR]|Z)?N?[rVKRO]*St")
# MinGW's <stdio.h> defines the printf and scanf families as inline C++
# overloads, which a COFF object keeps as shared copies.
set(mingw_stdio "^_Z[0-9]+v?[fs]?n?(printf|scanf)")
# The standard's inline placement new and delete, which a Debug build emits
# out of line: weak, and the same in every program.
set(placement_operator "^_Z(nw|na|dl|da)[mj]Pv")
# Typeinfo of types no namespace holds (built-in, pointer and function
# types), which the sanitizers' checks of indirect calls refer to: weak, and
# the same in every program.
set(unnamed_typeinfo "^_ZT[IS][^0-9N]")
# Hidden, weak helpers the compiler emits for exception handling: pointers to
# the C++ personality routine and to the typeinfo of caught standard
# exceptions, and clang's call of std::terminate.
set(eh_helper "^(DW\\.ref\\.(__gxx_personality_v0|_ZTISt)|__clang_call_terminate$)")

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(offenders "")
foreach(line IN LISTS lines)
  # POSIX format: "name type [value [size]]"; member headers end in ":".
  if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ?")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  # AddressSanitizer gives each global variable an indicator named after it,
  # MinGW a pointer to each one reached from another object.
  string(REGEX REPLACE "^(__odr_asan|\\.refptr)\\." "" name "${name}")
  if(name IN_LIST exported)
    if(type STREQUAL "T")
      list(APPEND found ${name})
      continue()
    endif()
  elseif(name MATCHES "${in_kiv}" OR name MATCHES "${std_name}" OR name MATCHES "${eh_helper}")
    continue()
  elseif(WINDOWS AND name MATCHES "${mingw_stdio}")
    continue()
  elseif(type MATCHES "^[WVu]$" AND (name MATCHES "${unnamed_typeinfo}" OR name MATCHES "${placement_operator}"))
    continue()
  endif()
  list(APPEND offenders "${type} ${name}")
endforeach()

list(REMOVE_DUPLICATES found)
list(LENGTH found found_count)
if(NOT found_count EQUAL 20)
  list(REMOVE_ITEM exported ${found})
  message(FATAL_ERROR "archive_symbols: ${ARCHIVE} does not define these exported functions: ${exported}")
endif()
if(offenders)
  list(LENGTH offenders offender_count)
  list(JOIN offenders "\n  " offender_lines)
  message(FATAL_ERROR "archive_symbols: ${offender_count} symbols of ${ARCHIVE} outside namespace kiv:\n  ${offender_lines}")
endif()
message(STATUS "archive_symbols: ${ARCHIVE}: the twenty functions, the rest in namespace kiv")
