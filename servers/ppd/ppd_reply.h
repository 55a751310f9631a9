// The sending side of a ppd-server session: bytes to the client within the
// send limit, and reply strings packed into frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ppd/ppd_context.h"
#include "ppd/ppd_frame.h"

class PpdFaultySender;

// Sends whole buffers to one client. A send fails when the client takes
// none of the bytes for limit_ms, when the connection breaks, or once the
// accept loop has told the session to stop; after the first failure every
// send fails at once, so a client that went away costs one failed send, not
// one per frame. A failed send also makes the close a reset, so that the
// system does not keep the unsent bytes for a client that does not read.
// The socket is non-blocking for sends only (MSG_DONTWAIT).
class PpdSocketWriter {
 public:
  PpdSocketWriter(int fd, int64_t limit_ms, const std::atomic<bool> *stop) : fd_(fd), limit_ms_(limit_ms), stop_(stop) {}
  bool send(const char *data, std::size_t size);
  // Shuts the connection down on purpose (fault tests); why becomes the failure.
  void end(const char *why);
  bool failed() const { return !failure_.empty(); }
  // Why the first send failed, for the session's log; empty while none did.
  const std::string &failure() const { return failure_; }

 private:
  bool fail(std::string why);
  bool abort(std::string why);  // fail, and reset the connection on close
  int fd_;
  int64_t limit_ms_;
  const std::atomic<bool> *stop_;
  std::string failure_;
};

// Packs reply strings into frames as the library's client packs its
// requests, and sends each frame when the next string no longer fits.
class PpdReplyFrames {
 public:
  PpdReplyFrames(PpdSocketWriter *out, PpdFaultySender *faulty) : out_(out), faulty_(faulty) {}
  // Queues text with its NUL; false once the reply has failed. A string
  // longer than a frame body is never queued (false, nothing sent).
  bool add(const char *text);
  // Sends what is queued as one frame; false once the reply has failed.
  bool flush();

 private:
  PpdSocketWriter *out_;
  PpdFaultySender *faulty_;
  int fill_ = kiv::PPD_FRAME_HEADER;
  char frame_[kiv::PPD_CHANNEL_BUFFER];
};
