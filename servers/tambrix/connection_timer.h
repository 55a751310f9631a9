// The time limits of one connection, kept by the event loop from what it
// sees: when the request being received began, since when answers have
// waited for the client without moving, and whether the client ever
// completed a request. Times are milliseconds of the loop's clock, passed
// in, so that tests can drive them.
#pragma once

#include <cstdint>
#include <vector>

namespace tbxsrv {

class ConnectionTimer {
 public:
  enum class Expiry { none, request, answers };

  explicit ConnectionTimer(uint64_t accepted_ms) : accepted_ms_(accepted_ms) {}

  // Bytes were received: completed says whether whole requests were taken,
  // partial whether part of one is left waiting for the rest.
  void received(uint64_t now, bool completed, bool partial);
  // The server does not read the connection while its answers pile up: the
  // rest of a request is then not the client's delay.
  void reading_paused(uint64_t now);
  // Answers waiting to be sent (pending), and whether the client took some
  // since the last call.
  void output(uint64_t now, bool pending, bool sent);

  Expiry expired(uint64_t now, uint64_t limit_ms) const;
  // When the connection expires if nothing changes; UINT64_MAX when no
  // limit runs (an idle connection).
  uint64_t deadline(uint64_t limit_ms) const;

  bool completed_request() const { return completed_; }
  uint64_t accepted_ms() const { return accepted_ms_; }

 private:
  uint64_t accepted_ms_;
  bool completed_ = false;
  bool request_running_ = false;
  uint64_t request_since_ = 0;
  bool answers_waiting_ = false;
  uint64_t answers_since_ = 0;
};

// The connection to drop so that a new client fits: the oldest one that
// never completed a request (index into timers), or -1 when every one has.
int connection_to_evict(const std::vector<const ConnectionTimer *> &timers);

}  // namespace tbxsrv
