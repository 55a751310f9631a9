# libFuzzer targets. Included by every folder under fuzz/; the first include
# gives the library objects the coverage the fuzzer steers by, and starts the
# list of targets that scripts/fuzz.sh reads from the build directory.
include_guard(GLOBAL)

target_compile_options(kivconf_objects PRIVATE -fsanitize=fuzzer-no-link)
file(WRITE ${PROJECT_BINARY_DIR}/fuzz-targets.txt "")

# kiv_fuzz(WHAT src... [LIBS lib...] [INSTRUMENT target...]): the fuzz target
# fuzz_WHAT, linked to the harness support and the static library (and LIBS);
# INSTRUMENT names further code under test that needs coverage. Its seed
# corpus is fuzz/corpus/WHAT.
function(kiv_fuzz what)
  cmake_parse_arguments(F "" "" "LIBS;INSTRUMENT" ${ARGN})
  add_executable(fuzz_${what} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(fuzz_${what} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${what} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${what} PRIVATE kivfuzz_support kivconf_static kivconf_internal ${F_LIBS})
  foreach(code IN LISTS F_INSTRUMENT)
    target_compile_options(${code} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz-targets.txt "${what}\n")
endfunction()
