// What the benchmarks measured, kept by name for the ratio table printed at
// the end of the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace kivbench {

struct Settings {
  std::string data_dir;
  bool smoke = false;
  std::size_t fetch_bytes = 64u << 20;
  std::string self;  // this program, for the measured child processes
};
const Settings &settings();
void set_settings(const Settings &s);

// Last value recorded under a name (a benchmark may run more than once).
void record(const std::string &name, double value);
bool recorded(const std::string &name, double *value);

// Ends a benchmark with an error, remembered for the exit status.
void fail(benchmark::State &state, const std::string &why);
bool any_failed();

// The ratio table over what was recorded; sizes are the queue counts run.
void print_ratio_table(int smallest, int largest);

}  // namespace kivbench
