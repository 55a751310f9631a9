// KIVGetEntry over every line of a section text buffer, as a caller walks
// one (strlen to the next line included), next to its reference: finding
// the same line ends with memchr over the same bytes. Lines of 17 and of 62
// bytes; each ratio is the median over pairs timed back to back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_bench.h"
#include "kivconf.h"
#include "results.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;

// "key = value" lines of exactly `length` bytes, each ended by its zero
// byte, and the closing empty line: about `bytes` in all.
std::vector<char> text_of_lines(std::size_t length, std::size_t bytes) {
  std::vector<char> text;
  text.reserve(bytes + length + 2);
  char line[128];
  for (int i = 0; text.size() < bytes; ++i) {
    int n = std::snprintf(line, sizeof line, "p%03d = %d", i % 200, i);
    std::string s(line, static_cast<std::size_t>(n));
    // The longer lines carry a text value, as a range or a display name does.
    while (s.size() < length) s += s.size() % 7 == 0 ? ' ' : static_cast<char>('a' + s.size() % 26);
    s.resize(length);
    text.insert(text.end(), s.begin(), s.end());
    text.push_back('\0');
  }
  text.push_back('\0');
  return text;
}

double walk_entries(KIVHandle *h, const char *text) {
  auto t = Clock::now();
  long sections = 0;
  for (const char *line = text; *line; line += std::strlen(line) + 1) {
    char *key = nullptr;
    char *value = nullptr;
    sections += KIVGetEntry(h, line, &key, &value) == KIV_ENTRY_SECTION;
    benchmark::DoNotOptimize(value);
  }
  benchmark::DoNotOptimize(sections);
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double scan_lines(const char *text, std::size_t size) {
  auto t = Clock::now();
  const char *p = text;
  const char *const end = text + size;
  long lines = 0;
  while (p < end && *p) {
    p = static_cast<const char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p))) + 1;
    ++lines;
  }
  benchmark::DoNotOptimize(lines);
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_EntryRatio(benchmark::State &state, std::size_t length) {
  const std::size_t bytes = settings().smoke ? (2u << 20) : (32u << 20);
  std::vector<char> text = text_of_lines(length, bytes);
  uint32_t rc = 0;
  // A handle for its line buffer: backend 1 on "localhost" connects to
  // nothing and comes back even when it finds no files.
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, nullptr, nullptr, &rc);
  if (!h) {
    fail(state, "no handle for KIVGetEntry: " + std::to_string(rc));
    return;
  }
  std::vector<double> ratios;
  double entry = 1e30, scan = 1e30;
  for (auto _ : state) {
    double s = scan_lines(text.data(), text.size());
    double e = walk_entries(h, text.data());
    scan = std::min(scan, s);
    entry = std::min(entry, e);
    ratios.push_back(e / s);
    state.SetIterationTime(e);
  }
  KIVClose(h);
  std::sort(ratios.begin(), ratios.end());
  const std::string name = "entry" + std::to_string(length);
  const double mb = static_cast<double>(text.size()) / 1e6;
  record(name + "/ratio", ratios[ratios.size() / 2]);
  record(name + "/getentry_mbps", mb / entry);
  record(name + "/linescan_mbps", mb / scan);
  state.counters["KIVGetEntry_MB/s"] = mb / entry;
  state.counters["memchr_MB/s"] = mb / scan;
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

}  // namespace

void register_entry_benchmarks() {
  for (std::size_t length : {17u, 62u})
    benchmark::RegisterBenchmark(("getentry_vs_memchr/" + std::to_string(length) + "_byte_lines").c_str(),
                                 [length](benchmark::State &st) { BM_EntryRatio(st, length); })
        ->UseManualTime()
        ->Iterations(settings().smoke ? 3 : 9)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace kivbench
