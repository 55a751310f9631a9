# Packages made with cpack from a build directory: on Linux one Debian
# package with the library, its development files and the tool (build with
# -DCMAKE_INSTALL_PREFIX=/usr, as the Makefile does, for the distribution's
# layout); from the MinGW build a zip of the install tree: KIVCONF.dll,
# KIVCONF.lib, the header and the tool.
set(KIVCONF_PACKAGE_MAINTAINER "kivconf developers <kivconf@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME kivconf)
set(CPACK_PACKAGE_VENDOR "kivconf developers")
set(CPACK_PACKAGE_CONTACT ${KIVCONF_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "kivconf gives client programs read-only access to the
configuration of an output-management installation: servers, system
parameters, queue groups, queues with their parameters, sections, entries and
the language table, read from local ini or PPD files or fetched from a TAMBRIX
or PPD server. This package holds the shared and the static library, the C
header, the CMake package, kivconf.pc and the kivconf tool.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kivconf_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the programs' and the library's own needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
include(CPack)
