# The version macros of include/kivconf.h must say what project(VERSION)
# says: programs compiled against the header see them, the packages and the
# CMake package carry the project's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/kivconf.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kivconf.h version_lines
     REGEX "^#define KIVCONF_VERSION(_MAJOR|_MINOR|_PATCH)? ")
foreach(line IN LISTS version_lines)
  if(line MATCHES "^#define (KIVCONF_VERSION[A-Z_]*) +\"?([^\"]*)\"?$")
    set(header_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
set(header_numbers
    "${header_KIVCONF_VERSION_MAJOR}.${header_KIVCONF_VERSION_MINOR}.${header_KIVCONF_VERSION_PATCH}")
if(NOT header_numbers STREQUAL PROJECT_VERSION OR NOT header_KIVCONF_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/kivconf.h says version ${header_numbers} (KIVCONF_VERSION "
          "\"${header_KIVCONF_VERSION}\"), project(VERSION) says ${PROJECT_VERSION}: "
          "change both together")
endif()
