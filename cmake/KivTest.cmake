if(CMAKE_CROSSCOMPILING AND WIN32)
  # The cross compiler has no GoogleTest package: build it from the sources.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # End-to-end tests under Wine talk to the Linux servers of a native build.
  set(KIVCONF_HOST_TOOLS_DIR "" CACHE PATH
      "bin/ of a native build: tambrix-server, ppd-server and kiv-hostrun for tests under Wine")
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Every test program labelled "threads" (code of the library or a server
# running in several threads): what the ThreadSanitizer build builds and runs.
if(NOT TARGET kivconf_threads_tests)
  add_custom_target(kivconf_threads_tests)
endif()

# kiv_gtest(NAME src... [LIBS lib...] [THREADS]): a GoogleTest executable
# linked to the static library, registered test by test with CTest; THREADS
# gives its tests the label "threads". Its name lookups and connects stay on
# loopback (tests/support/loopback_only.cpp).
function(kiv_gtest name)
  cmake_parse_arguments(T "THREADS" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kivconf_static kivconf_internal GTest::gtest GTest::gmock GTest::gtest_main
                        kiv_loopback_only ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KIV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(guard "")
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/windows/test_compat.h)
    # A second guard besides the exit status: Wine's report of a fault.
    set(guard FAIL_REGULAR_EXPRESSION "Unhandled (page fault|exception)")
  endif()
  set(labels "")
  if(T_THREADS)
    set(labels LABELS threads)
    add_dependencies(kivconf_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR} PROPERTIES TIMEOUT 120 ${guard} ${labels})
endfunction()
