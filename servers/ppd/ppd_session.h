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

// What the accept loop and a running session share: the time (of
// ppd_clock_ms) by which the request being received must be whole, 0 while
// none is; whether the client ever had a reply; and whether the loop has
// dropped the client, after which the session sends no further frame.
struct PpdSessionWatch {
  std::atomic<int64_t> deadline_ms{0};
  std::atomic<bool> answered{false};
  std::atomic<bool> stop{false};
};

// Milliseconds of the monotonic clock that every limit of the server reads.
int64_t ppd_clock_ms();

// Serves the connection until the client sends "CLOSE", breaks the frame
// format, sends an unknown command, stays silent past the idle limit, takes
// nothing of a reply for the request limit, or a send fails. Does not close
// fd. The accept loop ends a session by setting watch->stop and shutting the
// socket down. peer names the client in the log. With faulty (tests only)
// every reply frame goes through its faults. May throw std::bad_alloc.
void serve_ppd_client(int fd, const char *peer, const PpdSessionLimits &limits, PpdSessionWatch *watch,
                      PpdFaultySender *faulty = nullptr);
