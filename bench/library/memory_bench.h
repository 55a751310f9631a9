#pragma once

#include <string>

namespace kivbench {
void register_memory_benchmarks();
// The backend-0 load a measured child process runs; its exit status.
int run_memory_load(const std::string &local_path);
// Runs argv[0] with its arguments, output dropped, and prints its peak
// resident set in KiB; the exit status is 0 when the program succeeded.
int run_launcher(int argc, char **argv);
}  // namespace kivbench
