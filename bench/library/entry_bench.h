#pragma once

namespace kivbench {
void register_entry_benchmarks();
}
