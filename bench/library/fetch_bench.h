#pragma once

namespace kivbench {
void register_fetch_benchmarks();
void stop_fetch_servers();
}
