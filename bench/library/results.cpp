#include "results.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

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

// One row: what, the measured figure, the aim and whether it is met.
struct Table {
  int met = 0, missed = 0, absent = 0;
  std::string missed_rows;

  void row(const std::string &what, const char *key, const char *aim, bool at_most, double limit) {
    double value = 0;
    if (!recorded(key, &value)) {
      std::printf("  %-66s %10s   %-8s %s\n", what.c_str(), "n/a", aim, "not measured");
      ++absent;
      return;
    }
    bool ok = at_most ? value <= limit : value >= limit;
    std::printf("  %-66s %10.2f   %-8s %s\n", what.c_str(), value, aim, ok ? "met" : "MISSED");
    if (ok) {
      ++met;
    } else {
      ++missed;
      missed_rows += "\n    " + what;
    }
  }

  // A figure shown without an aim.
  void figure(const std::string &what, const char *key, const char *note) {
    double value = 0;
    if (!recorded(key, &value)) {
      std::printf("  %-66s %10s   %-8s %s\n", what.c_str(), "n/a", "-", "not measured");
      ++absent;
      return;
    }
    std::printf("  %-66s %10.2f   %-8s %s\n", what.c_str(), value, "-", note);
  }
};

struct ThreadWork {
  const char *key, *what;
};
constexpr ThreadWork kThreadWork[] = {
    {"tambrix_local", "backend 0 local load"},     {"ppd_local", "backend 1 local load"},
    {"ppd_remote", "backend 1 load via ppd-server"}, {"fetch_pipes", "backend 0 1 MiB KIVGetSection, pipes"},
    {"fetch_tresk3", "backend 0 1 MiB KIVGetSection, tresk3 plain"},
};

// Rows of throughput against one thread; backend-0 local loading has its
// aim where there are cores for it.
void thread_rows(Table &t) {
  const unsigned cores = std::thread::hardware_concurrency();
  // Free cores bound these figures: the load beside them tells how many there were.
  double load[1] = {-1};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("  threads, each with handles of its own: throughput / one thread (%u cores, load average %.1f):\n",
              cores, load[0]);
  for (const ThreadWork &w : kThreadWork)
    for (const char *threads : {"2", "4", "8"}) {
      const std::string what = std::string(w.what) + ", " + threads + " threads";
      const std::string key = std::string("threads/") + w.key + "/" + threads + "/ratio";
      if (std::string(w.key) == "tambrix_local" && std::string(threads) == "8" && cores >= 8)
        t.row(what, key.c_str(), ">= 4", false, 4);
      else if (std::string(w.key) == "tambrix_local" && std::string(threads) == "8")
        t.figure(what, key.c_str(), "aim >= 4 needs 8 cores");
      else
        t.figure(what, key.c_str(), "");
    }
}

// The per-queue ratio of two sizes, from the medians of their runs.
void record_size_ratio(const char *backend, int smallest, int largest) {
  double small = 0, large = 0;
  const std::string b = backend;
  if (recorded(b + "/" + std::to_string(smallest) + "/median_total_ns", &small) &&
      recorded(b + "/" + std::to_string(largest) + "/median_total_ns", &large) && small > 0)
    record(b + "/size_ratio", large / small);
}

}  // namespace

void print_ratio_table(int smallest, int largest) {
  record_size_ratio("tambrix", smallest, largest);
  record_size_ratio("ppd", smallest, largest);
  const double mib = static_cast<double>(settings().fetch_bytes) / (1 << 20);
  char fetch[128];
  std::snprintf(fetch, sizeof fetch, "%.0f MiB", mib);
  const std::string f = fetch;
  const std::string sizes = "N=" + std::to_string(largest) + " / N=" + std::to_string(smallest);
  Table t;
  std::printf("\nkivconf benchmark: each figure against its reference taken in the same run%s\n",
              settings().smoke ? " (smoke run: smaller sizes, figures only indicative)" : "");
  std::printf("  %-66s %10s   %-8s\n", "measure (public interface)", "figure", "aim");
  t.row("PPD remote KIVInit / its requests from a plain client (time)", "ppd_init/vs_plain", "<= 2", true, 2);
  t.row("PPD 10 KB section, kept connection / plain client (time)", "ppd_section/vs_plain", "<= 2", true, 2);
  t.row("PPD local load per queue, one include each: system calls", "ppd_local/syscalls_per_queue", "<= 12", true,
        12);
  t.row("PPD local load / opening and reading its files once (time)", "ppd_local/vs_files", "<= 3", true, 3);
  t.row("PPD load via ppd-server with KIVConnect / local (time)", "ppd_remote/vs_local", "<= 1.5", true, 1.5);
  t.row("KIVGetSection " + f + " tresk3 plain / TCP copy (rate)", "tresk3_plain/section_ratio", ">= 0.85", false,
        0.85);
  t.row("KIVGetSection " + f + " tresk3 compressed / zlib inflate (rate)", "tresk3_compressed/section_ratio",
        ">= 0.9", false, 0.9);
  // The pipe fetch is judged by its round trips, over the delayed link.
  t.figure("KIVGetSection " + f + " pipes / 1452-byte answer loop (rate)", "pipes/section_ratio",
           "no aim: see round trips");
  t.row("backend 0, 5 entries per queue, P=50: peak RSS / queue file", "tambrix_rss/ratio", "<= 6", true, 6);
  t.row("backend 0 time per queue, " + sizes + " (medians)", "tambrix/size_ratio", "<= 1.3", true, 1.3);
  t.row("KIVGetEntry / memchr line scan, 17-byte lines (time)", "entry17/ratio", "<= 2.5", true, 2.5);
  t.row("KIVGetEntry / memchr line scan, 62-byte lines (time)", "entry62/ratio", "<= 2.5", true, 2.5);
  t.row("kivconf section of the " + f + " file: peak RSS / file", "tool_rss/ratio", "<= 1.5", true, 1.5);
  t.row("kivconf dump of 3,000 queues over pipes / the library's load (time)", "tool_dump/ratio", "<= 1.3", true, 1.3);
  std::printf("  further rows, of the layers below:\n");
  t.row("backend 1 time per queue, " + sizes + " (medians)", "ppd/size_ratio", "<= 1.5", true, 1.5);
  t.row("tresk_getmem tresk3 plain / TCP copy (rate)", "tresk3_plain/paired_ratio", ">= 0.7", false, 0.7);
  t.row("tresk_getmem tresk3 compressed / zlib inflate (rate)", "tresk3_compressed/paired_ratio", ">= 0.8", false,
        0.8);
  thread_rows(t);
  if (heap_meter_available()) {
    for (const char *mode : {"pipes", "tresk3_plain", "tresk3_compressed"}) {
      double peak = 0;
      if (recorded(std::string(mode) + "/peak_bytes", &peak))
        record(std::string(mode) + "/peak_ratio", peak / static_cast<double>(settings().fetch_bytes));
      t.row(std::string("heap peak / file size, KIVGetSection over ") + mode, (std::string(mode) + "/peak_ratio").c_str(),
            "<= 2.1", true, 2.1);
    }
  }
  std::printf("\n  %d aims met, %d missed, %d not measured.%s\n", t.met, t.missed, t.absent,
              t.missed ? (" Missed:" + t.missed_rows).c_str() : "");

  std::printf("\n  details\n");
  for (const char *backend : {"tambrix", "ppd"}) {
    for (const std::string &n : {std::to_string(smallest), std::to_string(largest)}) {
      double v[5];
      const char *const names[] = {"init_ns", "queues_ns", "parameters_ns", "total_ns", "median_total_ns"};
      bool all = true;
      for (int i = 0; i < 5; ++i) all = recorded(std::string(backend) + "/" + n + "/" + names[i], &v[i]) && all;
      if (all)
        std::printf("  %-7s N=%-7s ns per queue: KIVInit %.0f, KIVGetQueues %.0f, KIVGetQueueParameters %.0f, "
                    "total %.0f (median %.0f)\n",
                    backend, n.c_str(), v[0], v[1], v[2], v[3], v[4]);
      if (smallest == largest) break;
    }
  }
  double v = 0, w = 0;
  if (recorded("ppd_local/us_per_queue", &v) && recorded("ppd_remote/us_per_queue", &w))
    std::printf("  PPD load with includes: %.1f us per queue locally, %.1f us through ppd-server\n", v, w);
  double full = 0, base = 0;
  if (recorded("ppd_local/syscalls_full", &full) && recorded("ppd_local/syscalls_base", &base))
    std::printf("  PPD system calls (strace -f -c, one process each): %.0f for KIVInit, KIVGetQueues and every "
                "queue's parameters, %.0f without the parameters\n",
                full, base);
  if (recorded("ppd_remote/plain_us_per_queue", &v) && recorded("ppd_remote/plain_vs_local", &w))
    std::printf("  the same requests from a plain client, one reply awaited at a time: %.1f us per queue, %.2f "
                "times the local load\n",
                v, w);
  if (recorded("ppd_remote/trips_us_per_queue", &v) && recorded("ppd_remote/trips_vs_local", &w))
    std::printf("  round trips alone (the same requests, answered from memory with ppd-server's replies): %.1f us "
                "per queue, %.2f times the local load\n",
                v, w);
  if (recorded("ppd_init/ms", &v) && recorded("ppd_section/ms", &w))
    std::printf("  PPD remote KIVInit %.2f ms, 10 KB section on a kept connection %.3f ms\n", v, w);
  for (const char *length : {"17", "62"}) {
    const std::string e = std::string("entry") + length;
    if (recorded(e + "/getentry_mbps", &v) && recorded(e + "/linescan_mbps", &w))
      std::printf("  %s-byte lines: KIVGetEntry %.0f MB/s, memchr line scan %.0f MB/s\n", length, v, w);
  }
  if (recorded("tambrix_rss/peak_mib", &v) && recorded("tambrix_rss/file_mib", &w)) {
    double idle = 0;
    recorded("tambrix_rss/idle_mib", &idle);
    std::printf("  backend-0 load: peak RSS %.1f MiB (%.1f MiB for the program doing nothing), queue file %.1f MiB\n",
                v, idle, w);
  }
  for (const ThreadWork &w : kThreadWork) {
    std::string line;
    for (const char *threads : {"1", "2", "4", "8"})
      if (recorded(std::string("threads/") + w.key + "/" + threads + "/per_second", &v))
        line += std::string(line.empty() ? "" : ", ") + threads + ": " + std::to_string(static_cast<long>(v + 0.5));
    if (!line.empty()) std::printf("  %s per second, by threads: %s\n", w.what, line.c_str());
  }
  if (recorded("tool_rss/peak_mib", &v)) std::printf("  kivconf section: peak RSS %.1f MiB\n", v);
  if (recorded("tool_dump/tool_ms", &v) && recorded("tool_dump/library_ms", &w))
    std::printf("  3,000 queues over pipes: kivconf dump %.1f ms, the library's load %.1f ms (processes of their own)\n", v, w);
  if (recorded("tcp_copy_mbps", &v)) std::printf("  bounds alone: TCP copy %.0f MB/s", v);
  if (recorded("zlib_inflate_mbps", &v)) std::printf(", zlib inflate %.0f MB/s", v);
  if (recorded("zlib_inflate_reused_mbps", &v)) std::printf(" (%.0f MB/s into a buffer used before)\n", v);
  for (const char *mode : {"pipes", "tresk3_plain", "tresk3_compressed"}) {
    double a = 0, b = 0, fr = 0, p = 0, bound = 0;
    const std::string m = mode;
    if (recorded(m + "/transfer_mbps", &a) && recorded(m + "/section_mbps", &b) && recorded(m + "/first_mbps", &fr) &&
        recorded(m + "/bound_mbps", &bound))
      std::printf("  %-18s transfer %.0f MB/s (%s beside it %.0f MB/s), KIVGetSection %.0f MB/s (first one %.0f "
                  "MB/s)",
                  mode, a,
                  m == "tresk3_compressed" ? "inflate" : m == "pipes" ? "answer loop" : "TCP copy", bound, b, fr);
    if (recorded(m + "/peak_bytes", &p)) std::printf(", peak %.1f MiB", p / (1 << 20));
    std::printf("\n");
  }
}

}  // namespace kivbench
