// KIVInit on a local installation, KIVGetQueues for "default", then
// KIVGetQueueParameters for every queue, as time per queue, for both
// backends: linear loading keeps these flat from 1,000 to 100,000 queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "generator.h"
#include "kivconf.h"
#include "load_bench.h"
#include "results.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Phases {
  double init = 0, queues = 0, parameters = 0;
  double total() const { return init + queues + parameters; }
};

// One cycle on a fresh handle; false with a reason on any failure.
bool load_once(int backend, const std::string &host, const std::string &local_path, const Shape &s,
               Phases *phases, std::string *error) {
  std::vector<const char *> names(static_cast<std::size_t>(s.queues) + 1);
  std::vector<KIVParameter *> parameters(static_cast<std::size_t>(s.per_queue) + 8);
  uint32_t rc = 0;
  auto t0 = Clock::now();
  KIVHandle *h = KIVInit(host.c_str(), backend == KIV_BACKEND_TAMBRIX ? 4711 : 0, backend,
                         local_path.c_str(), nullptr, &rc);
  auto t1 = Clock::now();
  if (!h || rc != 0) {
    *error = "KIVInit failed with " + std::to_string(rc);
    if (h) KIVClose(h);
    return false;
  }
  uint32_t count = 0;
  rc = KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(names.size()), &count);
  auto t2 = Clock::now();
  bool ok = rc == 0 && count == static_cast<uint32_t>(s.queues);
  if (!ok) *error = "KIVGetQueues: " + std::to_string(rc) + ", " + std::to_string(count) + " queues";
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t n = 0;
    rc = KIVGetQueueParameters(h, names[i], parameters.data(), static_cast<int32_t>(parameters.size()), &n);
    if (rc != 0 || n != static_cast<uint32_t>(s.per_queue)) {
      *error = std::string("KIVGetQueueParameters ") + names[i] + ": " + std::to_string(rc) + ", " +
               std::to_string(n) + " parameters";
      ok = false;
    }
  }
  auto t3 = Clock::now();
  KIVClose(h);
  phases->init += seconds(t0, t1);
  phases->queues += seconds(t1, t2);
  phases->parameters += seconds(t2, t3);
  return ok;
}

void run_load(benchmark::State &state, int backend, const std::string &host, const std::string &local_path,
              const Shape &s) {
  Phases sum;
  std::string error;
  std::vector<double> totals;
  for (auto _ : state) {
    Phases one;
    if (!load_once(backend, host, local_path, s, &one, &error)) {
      fail(state, error);
      return;
    }
    totals.push_back(one.total());
    state.SetIterationTime(one.total());
    sum.init += one.init;
    sum.queues += one.queues;
    sum.parameters += one.parameters;
  }
  const double per_queue = 1e9 / (static_cast<double>(state.iterations()) * s.queues);
  const std::string prefix = std::string(backend == KIV_BACKEND_TAMBRIX ? "tambrix" : "ppd") + "/" +
                             std::to_string(s.queues) + "/";
  const double values[] = {sum.init * per_queue, sum.queues * per_queue, sum.parameters * per_queue,
                           sum.total() * per_queue};
  const char *const names[] = {"init_ns", "queues_ns", "parameters_ns", "total_ns"};
  for (int i = 0; i < 4; ++i) {
    state.counters[names[i]] = values[i];
    record(prefix + names[i], values[i]);
  }
  std::sort(totals.begin(), totals.end());
  record(prefix + "median_total_ns", totals[totals.size() / 2] * 1e9 / s.queues);
  state.SetItemsProcessed(state.iterations() * s.queues);
}

// Fewer repetitions for the larger sizes: one cycle at 100,000 queues
// already takes long enough to time well; five give a median.
int iterations_for(int queues) { return queues <= 1000 ? 21 : 5; }

}  // namespace

void register_load_benchmarks(const std::vector<int> &sizes) {
  for (int n : sizes) {
    const Shape shape{n, 200, 20};
    const std::string root = tambrix_installation(settings().data_dir, shape);
    const std::string local_path = tambrix_local_path(root);
    benchmark::RegisterBenchmark(("tambrix_local_load/" + std::to_string(n)).c_str(),
                                 [=](benchmark::State &st) {
                                   run_load(st, KIV_BACKEND_TAMBRIX, "localhost", local_path, shape);
                                 })
        ->UseManualTime()
        ->Iterations(iterations_for(n))
        ->Unit(benchmark::kMillisecond);
    const std::string ppd_dir = ppd_installation(settings().data_dir, shape);
    benchmark::RegisterBenchmark(("ppd_local_load/" + std::to_string(n)).c_str(),
                                 [=](benchmark::State &st) {
                                   run_load(st, KIV_BACKEND_PPD, "localhost", ppd_dir, shape);
                                 })
        ->UseManualTime()
        ->Iterations(iterations_for(n))
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace kivbench
