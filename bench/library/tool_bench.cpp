// The kivconf tool beside the library it drives: its dump of 3,000 queues
// from tambrix-server over pipes against the library's own load of the same
// queues (KIVInit, KIVGetQueues for "default", every queue's parameters).
// Both run as fresh processes with the settings the tool gives itself, so
// that what the tool adds is its own work: the group list, the calls it
// makes, reading the library's messages and printing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "generator.h"
#include "kivconf.h"
#include "results.h"
#include "server_process.h"
#include "tool_bench.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 15;
constexpr int kRunLimitMs = 120000;

// What the tool sets for its own process under its default --timeout; the
// library's load gets the same, so that both wait the same way.
const std::vector<std::string> kToolSettings = {"PTEL_ANSWER_TIMEOUT=30",    "TRESK_TIMEOUT=30",
                                                "TRESK3_TIMEOUT=30",         "TRESK3_BLOCK_TIMEOUT=30",
                                                "TRESK3_CONNECT_TIMEOUT=30", "KPPD_TIMEOUT=30"};

Shape tool_shape() { return Shape{3000, 50, 10}; }

e2e::ServerProcess &server() {
  static e2e::ServerProcess s;
  return s;
}

// Seconds the program took from its start to its end; negative when it failed.
double run_seconds(const std::vector<std::string> &argv) {
  kivtest::ChildProcess child;
  std::string error;
  auto t = Clock::now();
  if (!child.start(argv, {.env = kToolSettings, .unset = {"KIV_DEBUG_OUTPUT"}, .stdout_path = "/dev/null",
                          .stderr_path = "/dev/null"},
                   &error) ||
      child.wait(kRunLimitMs) != 0)
    return -1;
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ToolDump(benchmark::State &state) {
  const std::string root = tambrix_installation(settings().data_dir, tool_shape());
  std::string error;
  if (server().ptel_port() < 0 &&
      !server().start({"--root", root, "--quiet"}, settings().data_dir + "/tool-server.log", &error)) {
    fail(state, "tambrix-server: " + error);
    return;
  }
  const std::string port = std::to_string(server().ptel_port());
  for (auto _ : state) {
    std::vector<double> ratios, tool_s, library_s;
    for (int i = 0; i < kPairs; ++i) {
      double library = run_seconds({settings().self, "--remote-load=127.0.0.1:" + port});
      double tool = run_seconds({KIVCONF_TOOL_PATH, "--host", "127.0.0.1", "--port", port, "dump"});
      if (library <= 0 || tool <= 0) {
        fail(state, library <= 0 ? "the library's load failed" : "kivconf dump failed");
        return;
      }
      ratios.push_back(tool / library);
      tool_s.push_back(tool);
      library_s.push_back(library);
    }
    record("tool_dump/ratio", median(ratios));
    record("tool_dump/tool_ms", median(tool_s) * 1000);
    record("tool_dump/library_ms", median(library_s) * 1000);
    state.counters["ratio"] = median(ratios);
    state.SetIterationTime(median(tool_s));
  }
}

}  // namespace

int run_remote_load(const std::string &host_port) {
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) return 1;
  uint32_t rc = 0;
  KIVHandle *h = KIVInit(host_port.substr(0, colon).c_str(), static_cast<uint32_t>(std::stoul(host_port.substr(colon + 1))),
                         KIV_BACKEND_TAMBRIX, nullptr, nullptr, &rc);
  if (!h || rc != 0) return 1;
  uint32_t count = 0;
  if (KIVGetQueues(h, "default", nullptr, 0, &count) != KIV_ERR_BUFFER_TOO_SMALL) return 1;
  std::vector<const char *> names(count);
  if (KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(count), &count) != 0) return 1;
  std::vector<KIVParameter *> params(64);
  for (const char *name : names) {
    uint32_t n = 0;
    if (KIVGetQueueParameters(h, name, params.data(), static_cast<int32_t>(params.size()), &n) != 0) return 1;
  }
  KIVClose(h);
  return count == static_cast<uint32_t>(tool_shape().queues) ? 0 : 1;
}

void stop_tool_server() {
  if (server().ptel_port() >= 0) server().stop();
}

void register_tool_benchmarks() {
  benchmark::RegisterBenchmark("tool_dump_vs_library_load", BM_ToolDump)->UseManualTime()->Iterations(1);
}

}  // namespace kivbench
