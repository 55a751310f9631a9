// The delayed-link table, in Markdown so that it goes into a note as it is.
#include <cstdio>
#include <string>

#include "link_bench.h"
#include "link_rows.h"
#include "results.h"

namespace kivbench {

namespace {

std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string seconds_text(double s) { return format(s < 10 ? "%.3f s" : "%.1f s", s); }

// "12,345"
std::string count_text(int n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Tally {
  int met = 0, missed = 0;
  std::string verdict(bool ok) {
    ++(ok ? met : missed);
    return ok ? "met" : "MISSED";
  }
};

struct Measured {
  bool ran = false;
  double seconds = 0, runs = 0, round_trips = 0, round_trips_most = 0, connects = 0, copy = -1;
};

Measured measured(const LinkRow &row, int round_trip_us) {
  const std::string key = std::string("link/") + row.key + "/" + std::to_string(round_trip_us / 1000) + "ms/";
  Measured m;
  m.ran = recorded(key + "seconds", &m.seconds) && recorded(key + "runs", &m.runs) &&
          recorded(key + "round_trips", &m.round_trips) && recorded(key + "round_trips_most", &m.round_trips_most) &&
          recorded(key + "connects", &m.connects);
  if (!recorded(key + "tcp_copy_seconds", &m.copy)) m.copy = -1;
  return m;
}

}  // namespace

void print_link_table() {
  const double rtt10 = kLinkRoundTripsUs[1] / 1e6;
  Tally tally;
  int absent = 0;
  std::printf("\nover a delayed link: a loopback relay holding every chunk half a round trip each way "
              "(round trips: the longest chain of waits, bench/README.md)\n\n");
  std::printf("| operation | round trips | aim | at 1 ms | at 10 ms | aim at 10 ms | TCP copy at 10 ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const LinkRow &row : link_rows()) {
    const Measured near = measured(row, kLinkRoundTripsUs[0]), far = measured(row, kLinkRoundTripsUs[1]);
    if (!near.ran && !far.ran) {
      ++absent;
      continue;
    }
    // The count of the 10 ms runs, where a server's own time is least likely
    // to stretch a chain; any other count seen is shown beside it.
    const Measured &counted = far.ran ? far : near;
    const int trips = static_cast<int>(counted.round_trips);
    std::string trips_text = count_text(trips) + " (" + count_text(static_cast<int>(counted.connects)) +
                             (counted.connects == 1 ? " connect)" : " connects)");
    if (counted.round_trips_most != counted.round_trips)
      trips_text += ", up to " + count_text(static_cast<int>(counted.round_trips_most));
    if (far.ran && near.ran && (near.round_trips != far.round_trips || near.round_trips_most != far.round_trips_most))
      trips_text += ", at 1 ms " + count_text(static_cast<int>(near.round_trips));
    const std::string trips_aim =
        row.round_trip_aim ? "<= " + count_text(row.round_trip_aim) + ": " + tally.verdict(trips <= row.round_trip_aim)
                           : "-";
    std::string at10 = "not run", aim10 = "-", copy = "-";
    if (far.ran) {
      at10 = seconds_text(far.seconds) + (far.runs == 1 ? " (1 run)" : "");
      if (far.copy >= 0) {
        const double bound = kWallMargin * far.round_trips * rtt10 + far.copy;
        aim10 = "<= " + seconds_text(bound) + ": " + tally.verdict(far.seconds <= bound);
        copy = seconds_text(far.copy);
      }
      if (row.seconds_aim_10ms > 0)
        aim10 += "; < " + format("%.1f s", row.seconds_aim_10ms) + ": " + tally.verdict(far.seconds < row.seconds_aim_10ms);
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.what, trips_text.c_str(), trips_aim.c_str(),
                near.ran ? seconds_text(near.seconds).c_str() : "not run", at10.c_str(), aim10.c_str(), copy.c_str());
  }
  std::printf("\n  %d aims met, %d missed", tally.met, tally.missed);
  if (absent) std::printf("; %d rows not run (a filter, or the smoke run)", absent);
  std::printf(".\n");
}

}  // namespace kivbench
