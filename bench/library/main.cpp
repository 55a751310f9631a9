// kivconf_bench: the loading, parsing and fetch benchmarks and the
// operations over a delayed link, then their two tables: the ratios that
// matter on this machine, and the round trips and times over the link.
// --smoke runs the smallest size and one short row over the link, quickly;
// the exit status is 1 when a measurement could not be taken.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "entry_bench.h"
#include "fetch_bench.h"
#include "link_bench.h"
#include "load_bench.h"
#include "memory_bench.h"
#include "ppd_bench.h"
#include "results.h"
#include "thread_bench.h"
#include "tool_bench.h"

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--peak-rss-of") == 0) return kivbench::run_launcher(argc - 2, argv + 2);
  if (argc == 2 && std::strncmp(argv[1], "--remote-load=", 14) == 0) return kivbench::run_remote_load(argv[1] + 14);
  // A measured child process: one load, nothing else.
  if (argc == 2 && std::strncmp(argv[1], "--count-load=", 13) == 0) {
    const std::string mode = argv[1] + 13;
    if (mode == "idle:") return 0;
    if (mode.rfind("tambrix:", 0) == 0) return kivbench::run_memory_load(mode.substr(8));
    return kivbench::run_counted_load(mode);
  }
  kivbench::Settings s;
  s.self = std::filesystem::canonical("/proc/self/exe").string();
  const char *tmp = std::getenv("TMPDIR");
  s.data_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivconf-bench";
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      s.smoke = true;
      s.fetch_bytes = 4u << 20;
    } else if (std::strncmp(argv[i], "--data=", 7) == 0) {
      s.data_dir = argv[i] + 7;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::filesystem::create_directories(s.data_dir);
  kivbench::set_settings(s);
  const std::vector<int> sizes = s.smoke ? std::vector<int>{1000} : std::vector<int>{1000, 10000, 100000};

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 2;
  kivbench::register_load_benchmarks(sizes);
  kivbench::register_entry_benchmarks();
  kivbench::register_fetch_benchmarks();
  kivbench::register_ppd_benchmarks();
  kivbench::register_memory_benchmarks();
  kivbench::register_thread_benchmarks();
  kivbench::register_tool_benchmarks();
  kivbench::register_link_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  kivbench::stop_fetch_servers();
  kivbench::stop_ppd_server();
  kivbench::stop_thread_servers();
  kivbench::stop_tool_server();
  kivbench::stop_link_servers();
  kivbench::print_ratio_table(sizes.front(), sizes.back());
  kivbench::print_link_table();
  benchmark::Shutdown();
  // Missed aims are results; a measurement that could not be taken is a failure.
  return kivbench::any_failed() ? 1 : 0;
}
