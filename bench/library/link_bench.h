#pragma once

namespace kivbench {
// The delayed-link rows at each simulated round trip; the smoke run takes
// one short row at 1 ms only.
void register_link_benchmarks();
void stop_link_servers();
// Their table, from what was recorded.
void print_link_table();
}  // namespace kivbench
