// Cost per entry of filling and querying the catalogues as the backends do,
// at growing sizes: a linear catalogue keeps the time per entry flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kivconf.h"
#include "model/catalogue.h"
#include "api/api_backends.h"
#include "model/handle.h"
#include "model/parameter.h"

using namespace kiv;

namespace {

constexpr int kSysParameters = 200;
constexpr int kPerQueue = 20;

std::vector<std::string> names(const char *prefix, int n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// N queues, each entered, listed in a group and given K parameters derived
// from system parameters found by name, then every queue looked up again.
void BM_LoadQueues(benchmark::State &state) {
  const int queues = static_cast<int>(state.range(0));
  auto params = names("Param", kSysParameters);
  auto queue_names = names("queue", queues);
  for (auto _ : state) {
    KIVHandle *h = KIVCreateHandle(nullptr);
    h->backend = KIVBackendOf(KIV_BACKEND_TAMBRIX);
    for (const auto &p : params)
      KIVNewParameter(&h->sysParameters, p.c_str(), p.c_str(), KIV_PARAM_JOB, KIV_DATATYPE_INTEGER,
                      KIV_RANGE_NONE, "1", "1,10");
    KIVAddGroup(h, "default");
    KIVGroup *group = KIVFindGroup(h, "default");
    for (const auto &name : queue_names) {
      KIVAddQueue(h, name.c_str());
      KIVAddQueueToGroup(h, group, name.c_str());
      KIVQueue *q = KIVFindQueue(h, name.c_str());
      KIVStartQueueParameters(h, q, h->sysParameters.count + 1);
      for (int k = 0; k < kPerQueue; ++k) {
        KIVParameter *tmpl = KIVFindSysParameter(h, params[(k * 7) % kSysParameters].c_str(), false);
        KIVDeriveParameter(h, q, tmpl, "", "");
      }
    }
    for (const auto &name : queue_names) {
      KIVQueue *q = KIVFindQueue(h, name.c_str());
      benchmark::DoNotOptimize(KIVFindQueueParameter(q, params[7].c_str()));
    }
    KIVClose(h);
  }
  state.SetItemsProcessed(state.iterations() * queues);
  state.counters["time_per_queue"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * queues,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadQueues)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
