#pragma once

#include <string>

namespace kivbench {
void register_tool_benchmarks();
void stop_tool_server();
// The library's own load a measured child process runs against the server
// at HOST:PORT; its exit status.
int run_remote_load(const std::string &host_port);
}  // namespace kivbench
