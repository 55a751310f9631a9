// KIVGetEntry over every line of a large ini text, as a caller walks a
// section text buffer, next to the bound: finding the same line ends with
// memchr over the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry_bench.h"
#include "generator.h"
#include "kivconf.h"
#include "results.h"

namespace kivbench {

namespace {

struct Text {
  KIVHandle *handle = nullptr;
  char *buffer = nullptr;
  std::size_t size = 0;  // bytes of the lines with their zero bytes
  ~Text() {
    std::free(buffer);
    if (handle) KIVClose(handle);
  }
};

// The large file as KIVGetSection hands it out, on a local handle.
bool load_text(Text *t, std::string *error) {
  const std::string root = fetch_installation(settings().data_dir, settings().fetch_bytes);
  uint32_t rc = 0;
  t->handle = KIVInit("localhost", 4711, KIV_BACKEND_TAMBRIX, tambrix_local_path(root).c_str(), nullptr, &rc);
  if (!t->handle) {
    *error = "KIVInit failed with " + std::to_string(rc);
    return false;
  }
  rc = KIVGetSection(t->handle, big_file_name(), nullptr, &t->buffer);
  if (rc != 0) {
    *error = "KIVGetSection failed with " + std::to_string(rc);
    return false;
  }
  const char *p = t->buffer;
  while (*p) p += std::strlen(p) + 1;
  t->size = static_cast<std::size_t>(p - t->buffer);
  return true;
}

using Clock = std::chrono::steady_clock;

void finish(benchmark::State &state, const Text &t, double seconds, const char *name) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size));
  const double mbps = static_cast<double>(state.iterations()) * static_cast<double>(t.size) / seconds / 1e6;
  state.counters["MB/s"] = mbps;
  record(name, mbps);
}

void BM_GetEntry(benchmark::State &state) {
  Text t;
  std::string error;
  if (!load_text(&t, &error)) {
    fail(state, error);
    return;
  }
  int64_t sections = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const char *line = t.buffer; *line; line += std::strlen(line) + 1) {
      char *key = nullptr;
      char *value = nullptr;
      sections += KIVGetEntry(t.handle, line, &key, &value) == KIV_ENTRY_SECTION;
      benchmark::DoNotOptimize(value);
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  benchmark::DoNotOptimize(sections);
  finish(state, t, total, "getentry_mbps");
}

void BM_LineScan(benchmark::State &state) {
  Text t;
  std::string error;
  if (!load_text(&t, &error)) {
    fail(state, error);
    return;
  }
  int64_t lines = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const char *p = t.buffer;
    const char *const end = t.buffer + t.size;
    while (p < end) {
      p = static_cast<const char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p))) + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(p);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  benchmark::DoNotOptimize(lines);
  finish(state, t, total, "linescan_mbps");
}

}  // namespace

void register_entry_benchmarks() {
  benchmark::RegisterBenchmark("getentry_throughput", BM_GetEntry)->Unit(benchmark::kMillisecond)->MinTime(settings().smoke ? 0.05 : 1.0)->UseManualTime();
  benchmark::RegisterBenchmark("line_scan_memchr", BM_LineScan)->Unit(benchmark::kMillisecond)->MinTime(settings().smoke ? 0.05 : 1.0)->UseManualTime();
}

}  // namespace kivbench
