// Peak memory where callers see it: the resident set of a fresh process,
// against the size of the file it reads. A backend-0 load of 100,000 queues
// (5 entries each, 50 system parameters), and the kivconf tool printing a
// 64 MiB file as one section. Each runs as a program of its own, so that
// nothing of this one counts; the peak is what wait4 reports for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "generator.h"
#include "kivconf.h"
#include "memory_bench.h"
#include "results.h"

namespace kivbench {

namespace {

Shape rss_shape() { return Shape{settings().smoke ? 10000 : 100000, 50, 5}; }

// A process started by fork from this one takes this one's resident set as
// its starting peak (the kernel keeps the larger of the two through exec),
// so the program is started by a small launcher, this program started anew
// (run_launcher), whose own child starts from the launcher's few pages.
// Peak resident bytes of the program run to its end; negative when it failed.
double peak_resident_bytes(const std::vector<std::string> &program) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::vector<char *> argv{const_cast<char *>(settings().self.c_str()), const_cast<char *>("--peak-rss-of")};
    for (const std::string &a : program) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  char text[64] = {};
  ssize_t n = pid > 0 ? ::read(out[0], text, sizeof text - 1) : -1;
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(text, nullptr) * 1024;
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

int run_launcher(int argc, char **argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (argc < 1 || pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return 1;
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
