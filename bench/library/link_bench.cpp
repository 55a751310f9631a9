// Operations where users stand: each row of link_rows() through the relay
// at a simulated round trip, its wall time (the median of three runs, or
// one run where that takes longer than 30 s) and its round trips as the
// relay counts them; at 10 ms also a plain TCP copy of the bytes it moved
// (the median of five).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "kivconf.h"
#include "link_bench.h"
#include "link_fixture.h"
#include "link_rows.h"
#include "results.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Far beyond any row's time at 10 ms: a hung run fails instead of waiting.
constexpr int kRunLimitMs = 900000;
constexpr double kRunOnceSeconds = 30;

// Client settings of the environment that would change what a row
// measures; each row sets its own.
const char *const kClientSettings[] = {
    "TRESK_BLOCK_SIZE", "TRESK_READ_SIZE", "TRESK_TIMEOUT",   "TRESK3_COMPRESSION", "TRESK3_TIMEOUT",
    "TRESK3_BLOCK_TIMEOUT", "TRESK3_CONNECT_TIMEOUT", "PTEL_ANSWER_TIMEOUT", "PTEL_ATOM_SIZE", "PTEL_LOG_FILE",
    "TRESK3_LOG_FILE", "KIV_DEBUG_OUTPUT", "KIV_MAX_FILE_BYTES", "KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP",
    "KPPD_PIPELINE", "KPPD_USE_INCLUDE", "KPPD_TIMEOUT", "KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB",
    "KELDPLOTHOME"};

struct Run {
  double seconds = -1;
  kivtest::Relay::Traffic traffic;
  std::string error;
};

// The tool as a user runs it: the whole program, its start included.
Run run_tool(LinkFixture &f, const LinkRow &row) {
  std::vector<std::string> argv = {KIVCONF_TOOL_PATH};
  if (row.server == LinkServer::ppd) argv.insert(argv.end(), {"--backend", "ppd"});
  argv.insert(argv.end(), {"--host", "127.0.0.1", "--port", std::to_string(f.port_of(row.server)), "dump"});
  kivtest::ChildSetup setup{.env = row.settings,
                            .unset = {std::begin(kClientSettings), std::end(kClientSettings)},
                            .stdout_path = "/dev/null"};
  Run r;
  f.relay().reset_traffic();
  const auto t = Clock::now();
  kivtest::RunResult done = kivtest::run(argv, setup, kRunLimitMs);
  r.seconds = since(t);
  r.traffic = f.relay().traffic();
  if (done.status != 0) r.error = "kivconf dump failed (" + std::to_string(done.status) + "): " + done.err;
  return r;
}

// What the measured child reports.
struct ChildOutcome {
  double seconds = -1;
  char error[200] = {};
};

bool write_byte(int fd, char c) { return ::write(fd, &c, 1) == 1; }
bool read_byte(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  return ::poll(&p, 1, timeout_ms) == 1 && ::read(fd, &c, 1) == 1;
}

// In the child: a handle, then on the parent's word the one measured call.
ChildOutcome library_call(const LinkRow &row, int port, int to_parent, int from_parent) {
  ChildOutcome out;
  for (const char *name : kClientSettings) ::unsetenv(name);
  for (const std::string &s : row.settings) {
    const std::size_t eq = s.find('=');
    ::setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
  }
  uint32_t rc = 99;
  KIVHandle *h = KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_TAMBRIX, nullptr, nullptr, &rc);
  if (!h) {
    std::snprintf(out.error, sizeof out.error, "KIVInit failed with %u", rc);
    return out;
  }
  if (!write_byte(to_parent, 'r') || !read_byte(from_parent, kRunLimitMs)) {
    KIVClose(h);
    std::snprintf(out.error, sizeof out.error, "the measuring process went away");
    return out;
  }
  const auto t = Clock::now();
  if (row.operation == LinkOperation::section) {
    char *text = nullptr;
    rc = KIVGetSection(h, link_section_name().c_str(), nullptr, &text);
    out.seconds = since(t);
    if (rc == 0 && !text) rc = 100;
    std::free(text);
  } else {
    KIVParameter *parameters[64];
    uint32_t count = 0;
    rc = KIVGetQueueParameters(h, link_sample_queue(), parameters, 64, &count);
    out.seconds = since(t);
    if (rc == 0 && count == 0) rc = 100;
  }
  if (rc != 0) std::snprintf(out.error, sizeof out.error, "the measured call failed with %u", rc);
  // The count is taken before the handle goes.
  write_byte(to_parent, 'd');
  read_byte(from_parent, kRunLimitMs);
  KIVClose(h);
  return out;
}

// A library caller, in a fresh process: KIVInit first, then the call the row
// measures, alone in the count.
Run run_library(LinkFixture &f, const LinkRow &row) {
  Run r;
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) {
    r.error = "no pipes for the measured process";
    return r;
  }
  const int port = f.port_of(row.server);
  kivtest::ChildProcess child;
  // The relay's thread holds no lock here that the copy could need: it
  // allocates, and fork keeps the allocator whole.
  bool started = child.start_function(
      [&] {
        ::close(up[0]);
        ::close(down[1]);
        ChildOutcome out = library_call(row, port, up[1], down[0]);
        return std::string(reinterpret_cast<const char *>(&out), sizeof out);
      },
      &r.error);
  ::close(up[1]);
  ::close(down[0]);
  if (started && read_byte(up[0], kRunLimitMs)) {
    f.relay().reset_traffic();
    write_byte(down[1], 'g');
    if (read_byte(up[0], kRunLimitMs)) r.traffic = f.relay().traffic();
    write_byte(down[1], 'c');
  }
  ::close(up[0]);
  ::close(down[1]);
  if (started) child.wait(kRunLimitMs);
  ChildOutcome out;
  const std::string bytes = child.result();
  if (bytes.size() == sizeof out) {
    std::memcpy(&out, bytes.data(), sizeof out);
    r.seconds = out.seconds;
    if (out.error[0]) r.error = out.error;
  } else if (r.error.empty()) {
    r.error = "the measured process ended without a result";
  }
  return r;
}

Run run_once(LinkFixture &f, const LinkRow &row, int64_t round_trip_us) {
  // What the last run left on the way (a goodbye, a close) arrives first.
  std::this_thread::sleep_for(std::chrono::microseconds(2 * round_trip_us));
  return row.operation == LinkOperation::tool_dump ? run_tool(f, row) : run_library(f, row);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void run_row(benchmark::State &state, const LinkRow &row, int round_trip_us) {
  LinkFixture &f = link_fixture();
  if (!f.start()) {
    fail(state, f.error());
    return;
  }
  f.relay().set_delay_us(round_trip_us / 2);
  const std::string key = std::string("link/") + row.key + "/" + std::to_string(round_trip_us / 1000) + "ms/";
  for (auto _ : state) {
    std::vector<Run> runs;
    do {
      runs.push_back(run_once(f, row, round_trip_us));
      if (!runs.back().error.empty()) {
        fail(state, row.key + std::string(": ") + runs.back().error);
        return;
      }
    } while (runs.size() < 3 && runs.front().seconds <= kRunOnceSeconds);
    std::vector<double> seconds;
    int fewest = runs.front().traffic.round_trips, most = fewest;
    for (const Run &r : runs) {
      seconds.push_back(r.seconds);
      fewest = std::min(fewest, r.traffic.round_trips);
      most = std::max(most, r.traffic.round_trips);
    }
    const kivtest::Relay::Traffic &t = runs.front().traffic;
    record(key + "seconds", median(seconds));
    record(key + "runs", static_cast<double>(runs.size()));
    record(key + "round_trips", fewest);
    record(key + "round_trips_most", most);
    record(key + "connects", t.connects);
    state.counters["round_trips"] = fewest;
    state.counters["connects"] = t.connects;
    state.counters["client_bytes"] = static_cast<double>(t.client_bytes);
    state.counters["server_bytes"] = static_cast<double>(t.server_bytes);
    state.SetIterationTime(median(seconds));
    if (round_trip_us == kLinkRoundTripsUs[1]) {
      std::vector<double> copies;
      for (int i = 0; i < 5; ++i) copies.push_back(f.tcp_copy_seconds(t.client_bytes, t.server_bytes));
      if (*std::min_element(copies.begin(), copies.end()) < 0) {
        fail(state, "the TCP copy came short");
        return;
      }
      record(key + "tcp_copy_seconds", median(copies));
      state.counters["tcp_copy_s"] = median(copies);
    }
  }
}

}  // namespace

void register_link_benchmarks() {
  for (const LinkRow &row : link_rows())
    for (int round_trip_us : kLinkRoundTripsUs) {
      // The smoke run goes through the relay once, briefly.
      if (settings().smoke && (std::string(row.key) != "dump_tresk3_plain" || round_trip_us != kLinkRoundTripsUs[0]))
        continue;
      const std::string name = std::string("link_") + row.key + "/rtt_" + std::to_string(round_trip_us / 1000) + "ms";
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&row, round_trip_us](benchmark::State &st) { run_row(st, row, round_trip_us); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
}

void stop_link_servers() { link_fixture().stop(); }

}  // namespace kivbench
