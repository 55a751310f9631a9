// One client of ppd-server: reads requests from the socket and answers each
// with the library's PPD file reader.
#pragma once

#include <atomic>
#include <cstdint>

class PpdFaultySender;

// The session's time limits, in seconds.
struct PpdSessionLimits {
  int idle_s;     // silence after the connect or a reply
  int request_s;  // from the first byte of a request to its last
};

// What the accept loop watches of a running session: the time (of
// ppd_clock_ms) by which the request being received must be whole, 0 while
// none is, and whether the client ever had a reply.
struct PpdSessionWatch {
  std::atomic<int64_t> deadline_ms{0};
  std::atomic<bool> answered{false};
};

// Milliseconds of the monotonic clock that every limit of the server reads.
int64_t ppd_clock_ms();

// Serves the connection until the client sends "CLOSE", breaks the frame
// format, sends an unknown command, stays silent past the idle limit or
// leaves a reply untaken. Does not close fd. The accept loop ends a request
// that passes its deadline by shutting the socket down. peer names the
// client in the log. With faulty (tests only) every reply frame goes
// through its faults.
void serve_ppd_client(int fd, const char *peer, const PpdSessionLimits &limits, PpdSessionWatch *watch,
                      PpdFaultySender *faulty = nullptr);
