# Reads the export table and the import list of the built DLL and checks them
# against the calling interface: exactly the twenty KIV functions at their
# fixed ordinals (2 unassigned), nothing else, and imports of system DLLs only.
# Usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.24)

# ordinal name, as callers that bind by ordinal know them
set(expected
  1 KIVInit  3 KIVGetServers  4 KIVGetSysParameters  5 KIVGetQueueParameters
  6 KIVGetQueues  7 KIVConnect  8 KIVDisconnect  9 KIVClose  10 KIVGetLanguageTable
  11 KIVGetSection  12 KIVGetSections  13 KIVGetEntry  14 KIVDecodeRange
  15 KIVDecodeParamDataType  16 KIVDecodeParamType  17 KIVDecodeValue  18 KIVGetValue
  19 KIVGetRange  20 KIVGetParamDataType  21 KIVGetParamType)
set(allowed_imports KERNEL32.DLL WSOCK32.DLL MSVCRT.DLL ADVAPI32.DLL)
set(required_imports KERNEL32.DLL WSOCK32.DLL MSVCRT.DLL)

set(errors "")
macro(fail text)
  string(APPEND errors "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()

# The part of the dump that starts with HEADING and ends at the next empty line.
function(dump_section heading out)
  string(FIND "${dump}" "${heading}" at)
  if(at EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${dump}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} rest)
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ KIVCONF\\.dll\n")
  fail("the export table does not name the module KIVCONF.dll")
endif()
if(NOT dump MATCHES "\nOrdinal Base[ \t]+([0-9]+)\n")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()
set(base ${CMAKE_MATCH_1})

# Named exports: "[index] name", the index counting from the ordinal base.
dump_section("[Ordinal/Name Pointer] Table" names)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" name_rows "${names}")
set(found "")
foreach(row IN LISTS name_rows)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.*)" _ "${row}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND found "${ordinal} ${CMAKE_MATCH_2}")
endforeach()

set(wanted "")
list(LENGTH expected n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET expected ${i} ordinal)
  list(GET expected ${j} name)
  list(APPEND wanted "${ordinal} ${name}")
endforeach()

foreach(entry IN LISTS wanted)
  if(NOT entry IN_LIST found)
    fail("missing export: ordinal ${entry}")
  endif()
endforeach()
foreach(entry IN LISTS found)
  if(NOT entry IN_LIST wanted)
    fail("unexpected export: ordinal ${entry}")
  endif()
endforeach()
if(names MATCHES "KIVGetErrorText")
  fail("KIVGetErrorText is exported")
endif()

# Every slot of the address table that holds a function; ordinal 2 stays empty
# and none lies beyond 21 (an export by ordinal only would show up here).
dump_section("Export Address Table -- Ordinal Base" slots)
string(REGEX MATCHALL "[+]base\\[ *[0-9]+\\] [0-9a-fA-F]+" slot_rows "${slots}")
set(filled "")
foreach(row IN LISTS slot_rows)
  string(REGEX MATCH "[+]base\\[ *([0-9]+)\\] ([0-9a-fA-F]+)" _ "${row}")
  set(ordinal ${CMAKE_MATCH_1})
  if(NOT CMAKE_MATCH_2 MATCHES "^0+$")
    list(APPEND filled ${ordinal})
  endif()
endforeach()
set(wanted_slots 1)
foreach(o RANGE 3 21)
  list(APPEND wanted_slots ${o})
endforeach()
if(NOT filled STREQUAL wanted_slots)
  fail("address table slots in use: '${filled}', expected 1 and 3 to 21")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_rows "${dump}")
set(imports "")
foreach(row IN LISTS import_rows)
  string(REGEX REPLACE "DLL Name: *" "" dll "${row}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" dll)
  list(APPEND imports ${dll})
  if(NOT dll IN_LIST allowed_imports)
    fail("imports ${dll}, which is not a system DLL of the allowed set")
  endif()
endforeach()
foreach(dll IN LISTS required_imports)
  if(NOT dll IN_LIST imports)
    fail("does not import ${dll}")
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "${DLL}:\n${errors}")
endif()
list(LENGTH found count)
message(STATUS "${DLL}: ${count} exports at their ordinals; imports ${imports}")
