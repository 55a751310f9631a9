# libFuzzer targets. Included by every folder under fuzz/; the first include
# gives the library objects the coverage the fuzzer steers by.
include_guard(GLOBAL)

target_compile_options(kivconf_objects PRIVATE -fsanitize=fuzzer-no-link)

# kiv_fuzz(WHAT src...): the fuzz target fuzz_WHAT, linked to the static
# library and the harness support; its seed corpus is fuzz/corpus/WHAT.
function(kiv_fuzz what)
  add_executable(fuzz_${what} ${ARGN})
  target_compile_options(fuzz_${what} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${what} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${what} PRIVATE kivfuzz_support kivconf_static kivconf_internal)
endfunction()
