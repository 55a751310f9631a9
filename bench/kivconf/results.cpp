#include "results.h"

#include <cstdio>

#include "heap_meter.h"

namespace kivbench {

namespace {
Settings g_settings;
std::map<std::string, double> g_values;
bool g_failed = false;
}  // namespace

const Settings &settings() { return g_settings; }
void set_settings(const Settings &s) { g_settings = s; }

void record(const std::string &name, double value) { g_values[name] = value; }

void fail(benchmark::State &state, const std::string &why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}
bool any_failed() { return g_failed; }

bool recorded(const std::string &name, double *value) {
  auto it = g_values.find(name);
  if (it == g_values.end()) return false;
  *value = it->second;
  return true;
}

namespace {

struct Table {
  bool complete = true;

  // One row: what, the measured ratio, the aim and whether it is met.
  void ratio(const std::string &what, bool have, double value, const char *aim, bool met,
             bool measurable = true) {
    if (!measurable) {
      std::printf("  %-60s %12s   %-22s %s\n", what.c_str(), "n/a", aim, "no heap meter in this build");
      return;
    }
    if (!have) {
      std::printf("  %-60s %12s   %-22s %s\n", what.c_str(), "n/a", aim, "not measured");
      complete = false;
      return;
    }
    std::printf("  %-60s %12.2f   %-22s %s\n", what.c_str(), value, aim, met ? "met" : "MISSED");
  }
};

}  // namespace

void print_ratio_table(int smallest, int largest) {
  Table t;
  std::printf("\nkivconf benchmark: ratios (N = %d to %d queues, P = 200, K = 20; fetch of %.0f MiB)\n",
              smallest, largest, static_cast<double>(settings().fetch_bytes) / (1 << 20));
  std::printf("  %-60s %12s   %-22s %s\n", "ratio", "measured", "aim", "");
  const std::string s = std::to_string(smallest), l = std::to_string(largest);
  for (const char *backend : {"tambrix", "ppd"}) {
    double small = 0, large = 0;
    bool have = recorded(std::string(backend) + "/" + s + "/total_ns", &small) &&
                recorded(std::string(backend) + "/" + l + "/total_ns", &large);
    double r = have ? large / small : 0;
    t.ratio(std::string(backend == std::string("tambrix") ? "backend 0" : "backend 1") +
                " time per queue, N=" + l + " / N=" + s,
            have, r, "<= 1.5", r <= 1.5);
  }
  double entry = 0, scan = 0;
  bool have = recorded("getentry_mbps", &entry) && recorded("linescan_mbps", &scan);
  t.ratio("line scan MB/s / KIVGetEntry MB/s", have, have ? scan / entry : 0, "<= 3", have && scan / entry <= 3);
  // Each against its bound timed beside it: the median of the pairs.
  double plain = 0;
  have = recorded("tresk3_plain/paired_ratio", &plain);
  t.ratio("tresk3 plain fetch / TCP copy (rate, median of pairs)", have, plain, ">= 0.7", have && plain >= 0.7);
  double packed = 0;
  have = recorded("tresk3_compressed/paired_ratio", &packed);
  t.ratio("tresk3 compressed fetch / zlib inflate (rate, median of pairs)", have, packed, ">= 0.8",
          have && packed >= 0.8);
  const double size = static_cast<double>(settings().fetch_bytes);
  for (const char *mode : {"pipes", "tresk3_plain", "tresk3_compressed"}) {
    double peak = 0;
    have = recorded(std::string(mode) + "/peak_bytes", &peak);
    t.ratio(std::string("peak memory / file size, KIVGetSection over ") + mode, have, peak / size,
            "<= 2.1 (+1 MiB)", peak <= 2.1 * size + (1 << 20), heap_meter_available());
  }

  std::printf("\n  details\n");
  for (const char *backend : {"tambrix", "ppd"}) {
    for (const std::string &n : {s, l}) {
      double v[4];
      const char *const names[] = {"init_ns", "queues_ns", "parameters_ns", "total_ns"};
      bool all = true;
      for (int i = 0; i < 4; ++i) all = recorded(std::string(backend) + "/" + n + "/" + names[i], &v[i]) && all;
      if (all)
        std::printf("  %-7s N=%-7s ns per queue: KIVInit %.0f, KIVGetQueues %.0f, KIVGetQueueParameters %.0f, "
                    "total %.0f\n",
                    backend, n.c_str(), v[0], v[1], v[2], v[3]);
      if (n == l) break;
    }
  }
  double v = 0;
  if (recorded("getentry_mbps", &v)) std::printf("  KIVGetEntry %.0f MB/s", v);
  if (recorded("linescan_mbps", &v)) std::printf(", memchr line scan %.0f MB/s\n", v);
  if (recorded("tcp_copy_mbps", &v)) std::printf("  bounds alone: TCP copy %.0f MB/s", v);
  if (recorded("zlib_inflate_mbps", &v)) std::printf(", zlib inflate %.0f MB/s", v);
  if (recorded("zlib_inflate_reused_mbps", &v)) std::printf(" (%.0f MB/s into a buffer used before)\n", v);
  for (const char *mode : {"pipes", "tresk3_plain", "tresk3_compressed"}) {
    double a = 0, b = 0, f = 0, p = 0, bound = 0;
    const std::string m = mode;
    if (recorded(m + "/transfer_mbps", &a) && recorded(m + "/section_mbps", &b) && recorded(m + "/first_mbps", &f) &&
        recorded(m + "/bound_mbps", &bound))
      std::printf("  %-18s transfer %.0f MB/s (%s beside it %.0f MB/s), KIVGetSection %.0f MB/s (first one %.0f "
                  "MB/s)",
                  mode, a, m == "tresk3_compressed" ? "inflate" : "TCP copy", bound, b, f);
    double pr = 0;
    if (recorded(m + "/paired_ratio", &pr)) std::printf(", paired ratio %.2f", pr);
    if (recorded(m + "/peak_bytes", &p)) std::printf(", peak %.1f MiB", p / (1 << 20));
    std::printf("\n");
  }
  if (!t.complete) std::printf("\n  some measurements are missing (filtered out, or see the errors above)\n");
}

}  // namespace kivbench
