#pragma once

#include <string>

namespace kivbench {
void register_ppd_benchmarks();
void stop_ppd_server();
// The load a counted child process runs ("ppd-full:DIR" or
// "ppd-queues:DIR"); its exit status.
int run_counted_load(const std::string &mode);
}  // namespace kivbench
