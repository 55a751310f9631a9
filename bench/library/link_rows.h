// The operations measured over a delayed link, with their aims: what a
// user waits for is the round trips, so each row has the wall time's aim
// (round trips times the round trip, with a margin, plus what a plain TCP
// copy of the same bytes takes) and, where there is one, a round-trip aim.
#pragma once

#include <string>
#include <vector>

namespace kivbench {

// The server a row talks to through the relay.
enum class LinkServer {
  pipes,             // tambrix-server, pTel pipes only
  pipes_enciphered,  // the same, asking for enciphered messages
  tresk3,            // tambrix-server registering a tresk3 server behind the relay
  ppd,               // ppd-server
};

enum class LinkOperation {
  tool_dump,         // the kivconf tool's dump, the whole program
  section,           // KIVGetSection of the large file on a handle after KIVInit
  queue_parameters,  // KIVGetQueueParameters of one queue on a handle after KIVInit
};

struct LinkRow {
  const char *key;
  const char *what;
  LinkServer server;
  LinkOperation operation;
  std::vector<std::string> settings;  // NAME=VALUE for the client
  int round_trip_aim;                 // at most this many; 0: none
  double seconds_aim_10ms;            // at most this long at 10 ms, besides the wall aim; 0: none
};

const std::vector<LinkRow> &link_rows();

// The simulated round trips, in microseconds.
inline constexpr int kLinkRoundTripsUs[] = {1000, 10000};

// The wall time's aim at 10 ms: this many times round trips x 10 ms, plus
// the TCP copy.
inline constexpr double kWallMargin = 1.15;

// Bytes of the large file of the section rows, and the PPD queues.
inline constexpr std::size_t kLinkSectionBytes = 16u << 20;
inline constexpr int kLinkPpdQueues = 500;

}  // namespace kivbench
