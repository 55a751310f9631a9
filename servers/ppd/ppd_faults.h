// Test-only misbehaviour of ppd-server, for tests of clients against a
// broken server. Every fault hits the replies of the first `count`
// connections; later connections are served normally, so that a test can
// show that a fresh connection works again.
#pragma once

#include <cstddef>

class PpdSocketWriter;

struct PpdFaults {
  long close_after = -1;      // close the connection after this many reply bytes
  long stall_after = -1;      // send nothing more after this many, keeping it open
  bool sweep = false;         // connection k closes (or stalls) k bytes later than the first
  bool wrong_length = false;  // frame headers announce 8 bytes more than follow
  bool long_frame = false;    // frame headers announce more than a frame may hold
  bool garbage = false;       // the first reply is garbage, then the connection closes
  long count = 1L << 30;
  bool any() const { return close_after >= 0 || stall_after >= 0 || wrong_length || long_frame || garbage; }
};

// The --fault-... options, read with the others (ppd_server_options.h).
const char *ppd_fault_usage();

// The faults of one connection, applied to every frame the session sends.
class PpdFaultySender {
 public:
  PpdFaultySender(const PpdFaults &faults, long connection_index);
  // Sends one whole frame (header and body) through the faults. False when
  // the connection is to end.
  bool send_frame(PpdSocketWriter *out, char *frame, int size);

 private:
  bool send_counted(PpdSocketWriter *out, const char *data, std::size_t size);
  PpdFaults faults_;
  long budget_ = -1;  // bytes left before the close or the stall; -1 unlimited
  bool stall_ = false;
  bool garbage_sent_ = false;
};
