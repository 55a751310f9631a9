// 1, 2, 4 and 8 threads at once, each with handles of its own, doing what
// one thread does alone: the throughput of each against one thread. Local
// loading of either backend shares nothing between handles, so it should
// grow with the cores; loading through ppd-server shares the one connection
// of that server, and the fetches share tambrix-server, one thread around
// poll(). The counts run back to back in each round and a ratio is the
// median over the rounds, which keeps it steady on a machine whose load
// changes from moment to moment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generator.h"
#include "kivconf.h"
#include "ppd_test_support.h"
#include "results.h"
#include "server_process.h"
#include "thread_bench.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kQueues = 1000;
constexpr std::size_t kFetchBytes = 1u << 20;

// One unit of work on the calling thread. `kept` is the thread's own handle
// for work that keeps one (opened by the first unit, closed by the thread).
using Unit = std::function<bool(KIVHandle **kept, std::string *error)>;

// KIVInit, KIVGetQueues for "default", KIVGetQueueParameters for every
// queue, on a fresh handle; remote handles are connected (KIVConnect) first.
bool load(int backend, const char *host, uint32_t port, const std::string &path, std::string *error) {
  uint32_t rc = 0;
  KIVHandle *h = KIVInit(host, port, backend, path.empty() ? nullptr : path.c_str(), nullptr, &rc);
  if (!h || rc != 0) {
    *error = "KIVInit failed with " + std::to_string(rc);
    if (h) KIVClose(h);
    return false;
  }
  const bool remote = path.empty();
  if (remote && KIVConnect(h) != 0) {
    *error = "KIVConnect failed";
    KIVClose(h);
    return false;
  }
  std::vector<const char *> names(kQueues + 1);
  std::vector<KIVParameter *> parameters(64);
  uint32_t count = 0;
  rc = KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(names.size()), &count);
  bool ok = rc == 0 && count == kQueues;
  if (!ok) *error = "KIVGetQueues: " + std::to_string(rc) + ", " + std::to_string(count) + " queues";
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t n = 0;
    rc = KIVGetQueueParameters(h, names[i], parameters.data(), static_cast<int32_t>(parameters.size()), &n);
    if (rc != 0 || n == 0) {
      *error = std::string("KIVGetQueueParameters ") + names[i] + ": " + std::to_string(rc);
      ok = false;
    }
  }
  if (remote) KIVDisconnect(h);
  KIVClose(h);
  return ok;
}

// A remote KIVGetSection of the whole file on the thread's own handle.
bool fetch(int port, KIVHandle **kept, std::string *error) {
  uint32_t rc = 0;
  if (!*kept) *kept = KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_TAMBRIX, nullptr, nullptr, &rc);
  if (!*kept) {
    *error = "remote KIVInit failed with " + std::to_string(rc);
    return false;
  }
  const std::string name = std::string("%TBXDATA%/kivconfig/cache/tambrix/") + big_file_name();
  char *buffer = nullptr;
  rc = KIVGetSection(*kept, name.c_str(), nullptr, &buffer);
  const bool ok = rc == 0 && buffer;
  if (!ok) *error = "KIVGetSection of the file failed with " + std::to_string(rc);
  std::free(buffer);
  return ok;
}

// Seconds for `threads` threads, started together, to do `units` units each
// after one unit each that is not timed (handles opened, caches warm).
double run_together(const Unit &unit, int threads, int units, std::string *error) {
  std::mutex lock;
  std::condition_variable changed;
  int ready = 0;
  bool go = false;
  std::atomic<bool> failed{false};
  std::string first_error;
  auto note = [&](const std::string &why) {
    std::lock_guard<std::mutex> guard(lock);
    if (!failed.exchange(true)) first_error = why;
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      KIVHandle *kept = nullptr;
      std::string why;
      if (!unit(&kept, &why)) note(why);
      {
        std::unique_lock<std::mutex> guard(lock);
        ++ready;
        changed.notify_all();
        changed.wait(guard, [&] { return go; });
      }
      for (int i = 0; i < units && !failed; ++i)
        if (!unit(&kept, &why)) note(why);
      if (kept) KIVClose(kept);
    });
  Clock::time_point start;
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return ready == threads; });
    go = true;
    start = Clock::now();
  }
  changed.notify_all();
  for (auto &t : pool) t.join();
  const double seconds = since(start);
  if (failed) *error = first_error;
  return failed ? -1 : seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of every thread count; records the median throughput (units per
// second) of each count and its ratio against one thread.
void run_counts(benchmark::State &state, const std::string &key, const Unit &unit) {
  std::string error;
  // As many units per thread as one thread does in about a fifth of a second.
  const double one = run_together(unit, 1, 1, &error);
  if (one < 0) {
    fail(state, error);
    return;
  }
  const double target = settings().smoke ? 0.05 : 0.2;
  const int units = std::clamp(static_cast<int>(target / std::max(one, 1e-6)), 2, 500);
  std::vector<double> rates[4], ratios[4];
  for (auto _ : state) {
    double alone = 0;
    for (int c = 0; c < 4; ++c) {
      const int threads = kThreadCounts[c];
      const double seconds = run_together(unit, threads, units, &error);
      if (seconds < 0) {
        fail(state, std::to_string(threads) + " threads: " + error);
        return;
      }
      const double rate = threads * units / seconds;
      if (c == 0) alone = rate;
      rates[c].push_back(rate);
      ratios[c].push_back(rate / alone);
    }
    state.SetIterationTime(1);
  }
  for (int c = 0; c < 4; ++c) {
    const std::string count = std::to_string(kThreadCounts[c]);
    record("threads/" + key + "/" + count + "/per_second", median(rates[c]));
    if (c > 0) record("threads/" + key + "/" + count + "/ratio", median(ratios[c]));
    state.counters["per_second_" + count] = median(rates[c]);
  }
}

struct Fixture {
  std::string tambrix_local;
  std::string ppd_dir;
  std::unique_ptr<ppdtest::ServerProcess> ppd_server;
  e2e::ServerProcess pipes_server;
  e2e::ServerProcess tresk3_server;
  std::string error;
  bool started = false;

  bool start() {
    if (started) return error.empty();
    started = true;
    for (const char *name : {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_TIMEOUT", "PTEL_LOG_FILE", "TRESK3_LOG_FILE",
                             "PTEL_ATOM_SIZE", "KIV_DEBUG_OUTPUT", "KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP",
                             "KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME", "KPPD_TIMEOUT"})
      unsetenv(name);
    setenv("TRESK3_COMPRESSION", "NONE", 1);
    const Shape shape{kQueues, 200, 20};
    tambrix_local = tambrix_local_path(tambrix_installation(settings().data_dir, shape));
    ppd_dir = ppd_installation(settings().data_dir, shape);
    // Room for every connection the threads open: requests that find the
    // shared connection closed by another thread's KIVDisconnect open their
    // own, and the default of 16 would turn some of them away.
    ppd_server = std::make_unique<ppdtest::ServerProcess>(ppd_dir, std::vector<std::string>{},
                                                          std::vector<std::string>{"--max-clients", "128"});
    if (!ppd_server->running()) error = "ppd-server did not start";
    const std::string root = fetch_installation(settings().data_dir, kFetchBytes);
    const std::string logs = settings().data_dir + "/";
    if (error.empty()) pipes_server.start({"--root", root, "--quiet"}, logs + "threads-pipes-server.log", &error);
    if (error.empty())
      tresk3_server.start({"--root", root, "--tresk3", "0", "--quiet"}, logs + "threads-tresk3-server.log", &error);
    return error.empty();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void with_fixture(benchmark::State &state, const std::string &key, const std::function<Unit(Fixture &)> &make) {
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  run_counts(state, key, make(f));
}

}  // namespace

void register_thread_benchmarks() {
  const int rounds = settings().smoke ? 1 : 5;
  auto add = [&](const char *key, std::function<Unit(Fixture &)> make) {
    benchmark::RegisterBenchmark((std::string("threads_") + key).c_str(),
                                 [key, make](benchmark::State &st) { with_fixture(st, key, make); })
        ->UseManualTime()
        ->Iterations(rounds)
        ->Unit(benchmark::kSecond);
  };
  add("tambrix_local", [](Fixture &f) -> Unit {
    return [&f](KIVHandle **, std::string *e) { return load(KIV_BACKEND_TAMBRIX, "localhost", 4711, f.tambrix_local, e); };
  });
  add("ppd_local", [](Fixture &f) -> Unit {
    return [&f](KIVHandle **, std::string *e) { return load(KIV_BACKEND_PPD, "localhost", 0, f.ppd_dir, e); };
  });
  add("ppd_remote", [](Fixture &f) -> Unit {
    const uint32_t port = f.ppd_server->port();
    return [port](KIVHandle **, std::string *e) { return load(KIV_BACKEND_PPD, "127.0.0.1", port, "", e); };
  });
  add("fetch_pipes", [](Fixture &f) -> Unit {
    const int port = f.pipes_server.ptel_port();
    return [port](KIVHandle **kept, std::string *e) { return fetch(port, kept, e); };
  });
  add("fetch_tresk3", [](Fixture &f) -> Unit {
    const int port = f.tresk3_server.ptel_port();
    return [port](KIVHandle **kept, std::string *e) { return fetch(port, kept, e); };
  });
}

void stop_thread_servers() {
  Fixture &f = fixture();
  if (f.ppd_server) f.ppd_server->stop();
  f.pipes_server.stop();
  f.tresk3_server.stop();
}

}  // namespace kivbench
