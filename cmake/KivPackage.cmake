# The Windows zip, made with cpack from the MinGW build: the install tree
# (KIVCONF.dll, its import libraries, the static library, the header, the
# CMake package and the tool) with the README, the licence and the manual as
# text. Debian packages come from debian/ (make package), not from here.
if(NOT WIN32)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
if(KIVCONF_TOOLS)
  # Windows has no man: the page as plain text.
  find_program(KIVCONF_GROFF groff REQUIRED)
  set(manual_text ${PROJECT_BINARY_DIR}/kivconf.txt)
  set(manual_page ${PROJECT_SOURCE_DIR}/tools/kivconf/kivconf.1)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${KIVCONF_GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${manual_page} > ${manual_text}
    DEPENDS ${manual_page} VERBATIM)
  add_custom_target(kivconf_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME kivconf)
set(CPACK_PACKAGE_VENDOR "kivconf developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
