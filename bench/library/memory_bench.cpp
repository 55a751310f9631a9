// Peak memory where callers see it: the resident set of a fresh process,
// against the size of the file it reads. A backend-0 load of 100,000 queues
// (5 entries each, 50 system parameters), and the kivconf tool printing a
// 64 MiB file as one section. Each runs as a program of its own, so that
// nothing of this one counts; the peak is what the kernel reports for it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "generator.h"
#include "kivconf.h"
#include "memory_bench.h"
#include "results.h"

namespace kivbench {

namespace {

Shape rss_shape() { return Shape{settings().smoke ? 10000 : 100000, 50, 5}; }

// Far beyond what a measured program takes; a hung one then fails its run.
constexpr int kRunLimitMs = 600000;

// A process started from this one takes this one's resident set as
// its starting peak (the kernel keeps the larger of the two through exec),
// so the program is started by a small launcher, this program started anew
// (run_launcher), whose own child starts from the launcher's few pages.
// Peak resident bytes of the program run to its end; negative when it failed.
double peak_resident_bytes(const std::vector<std::string> &program) {
  std::vector<std::string> argv{settings().self, "--peak-rss-of"};
  argv.insert(argv.end(), program.begin(), program.end());
  kivtest::RunResult r = kivtest::run(argv, {}, kRunLimitMs);
  if (r.status != 0 || r.out.empty()) return -1;
  return std::strtod(r.out.c_str(), nullptr) * 1024;
}

void BM_Tambrix_Rss(benchmark::State &state) {
  const std::string root = tambrix_installation(settings().data_dir, rss_shape());
  const double file = static_cast<double>(std::filesystem::file_size(tambrix_cache_dir(root) + "/queues.ini"));
  for (auto _ : state) {
    double idle = peak_resident_bytes({settings().self, "--count-load=idle:"});
    double peak = peak_resident_bytes({settings().self, "--count-load=tambrix:" + tambrix_local_path(root)});
    if (peak < 0 || idle < 0) {
      fail(state, "the backend-0 load process failed");
      return;
    }
    record("tambrix_rss/ratio", peak / file);
    record("tambrix_rss/peak_mib", peak / (1 << 20));
    record("tambrix_rss/idle_mib", idle / (1 << 20));
    record("tambrix_rss/file_mib", file / (1 << 20));
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["file_MiB"] = file / (1 << 20);
    state.SetIterationTime(1);
  }
}

void BM_ToolSectionRss(benchmark::State &state) {
  const std::string root = fetch_installation(settings().data_dir, settings().fetch_bytes);
  const double file = static_cast<double>(settings().fetch_bytes);
  for (auto _ : state) {
    double peak =
        peak_resident_bytes({KIVCONF_TOOL_PATH, "--local", tambrix_local_path(root), "section", big_file_name()});
    if (peak < 0) {
      fail(state, "kivconf section failed");
      return;
    }
    record("tool_rss/ratio", peak / file);
    record("tool_rss/peak_mib", peak / (1 << 20));
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.SetIterationTime(1);
  }
}

}  // namespace

// The program is the launcher's only child, so the largest peak of its
// children is the program's.
int run_launcher(int argc, char **argv) {
  if (argc < 1) return 1;
  kivtest::ChildProcess program;
  std::string error;
  if (!program.start(std::vector<std::string>(argv, argv + argc),
                     {.stdout_path = "/dev/null", .stderr_path = "/dev/null"}, &error) ||
      program.wait(kRunLimitMs) != 0)
    return 1;
  rusage usage{};
  if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

int run_memory_load(const std::string &local_path) {
  uint32_t rc = 0;
  KIVHandle *h = KIVInit("localhost", 4711, KIV_BACKEND_TAMBRIX, local_path.c_str(), nullptr, &rc);
  if (!h || rc != 0) return 1;
  uint32_t count = 0;
  if (KIVGetQueues(h, "default", nullptr, 0, &count) != KIV_ERR_BUFFER_TOO_SMALL) return 1;
  std::vector<const char *> names(count);
  if (KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(count), &count) != 0) return 1;
  KIVParameter *params[64];
  for (const char *name : names) {
    uint32_t n = 0;
    if (KIVGetQueueParameters(h, name, params, 64, &n) != 0) return 1;
  }
  KIVClose(h);
  return 0;
}

void register_memory_benchmarks() {
  benchmark::RegisterBenchmark("tambrix_load_peak_memory", BM_Tambrix_Rss)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("tool_section_peak_memory", BM_ToolSectionRss)->UseManualTime()->Iterations(1);
}

}  // namespace kivbench
