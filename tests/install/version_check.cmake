# The version a program compiled against kivconf.h sees is the packages'
# version: the upstream part of debian/changelog's latest entry.
# Arguments: PROGRAM (version_print), CHANGELOG, EMULATOR (words joined by "|").
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
string(STRIP "${printed}" printed)
file(STRINGS ${CHANGELOG} first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^kivconf \\(([^)-]+)-[^)]+\\)")
  message(FATAL_ERROR "${CHANGELOG}: no version in \"${first_line}\"")
endif()
set(upstream ${CMAKE_MATCH_1})
if(NOT printed STREQUAL "${upstream} ${upstream}")
  message(FATAL_ERROR "kivconf.h gives \"${printed}\" (numbers, then KIVCONF_VERSION), "
          "debian/changelog ${upstream}")
endif()
