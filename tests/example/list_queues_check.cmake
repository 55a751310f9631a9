# What examples/list_queues must print for the group PrintRoom of the sample
# installation. Included by the install test; run with -P (PROGRAM, and for a
# cross build EMULATOR with its words joined by "|") it checks one build.
set(LIST_QUEUES_SAMPLE ${CMAKE_CURRENT_LIST_DIR}/../../examples/tambrix/kivconfig.cfg)

function(check_list_queues)
  execute_process(COMMAND ${ARGN} ${LIST_QUEUES_SAMPLE} PrintRoom
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  foreach(expected "PRODUCTION\n  location = Print room, basement\n" "\nPLOTTER\n"
                   "\n  papersize = A1\n" "\n  scale = 0.500000\n")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${ARGN}: no \"${expected}\" in its output:\n${out}")
    endif()
  endforeach()
  string(FIND "${out}" "FLOOR1-MFP" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${ARGN}: a queue of another group listed:\n${out}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  check_list_queues(${emulator} ${PROGRAM})
endif()
