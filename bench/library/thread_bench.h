#pragma once

namespace kivbench {
void register_thread_benchmarks();
void stop_thread_servers();
}  // namespace kivbench
