#pragma once

#include <vector>

namespace kivbench {
void register_load_benchmarks(const std::vector<int> &sizes);
}
