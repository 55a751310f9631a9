#include "connection_timer.h"

#include <algorithm>
#include <cstdint>

namespace tbxsrv {

void ConnectionTimer::received(uint64_t now, bool completed, bool partial) {
  if (completed) completed_ = true;
  // The part left over began with this receive when a request ended in it.
  if (partial && (completed || !request_running_)) request_since_ = now;
  request_running_ = partial;
}

void ConnectionTimer::reading_paused(uint64_t now) {
  if (request_running_) request_since_ = now;
}

void ConnectionTimer::output(uint64_t now, bool pending, bool sent) {
  if (!pending) {
    answers_waiting_ = false;
    return;
  }
  if (!answers_waiting_ || sent) answers_since_ = now;
  answers_waiting_ = true;
}

ConnectionTimer::Expiry ConnectionTimer::expired(uint64_t now, uint64_t limit_ms) const {
  if (request_running_ && now - request_since_ >= limit_ms) return Expiry::request;
  if (answers_waiting_ && now - answers_since_ >= limit_ms) return Expiry::answers;
  return Expiry::none;
}

uint64_t ConnectionTimer::deadline(uint64_t limit_ms) const {
  uint64_t at = UINT64_MAX;
  if (request_running_) at = std::min(at, request_since_ + limit_ms);
  if (answers_waiting_) at = std::min(at, answers_since_ + limit_ms);
  return at;
}

int connection_to_evict(const std::vector<const ConnectionTimer *> &timers) {
  int chosen = -1;
  for (std::size_t i = 0; i < timers.size(); ++i) {
    const ConnectionTimer *t = timers[i];
    if (t->completed_request()) continue;
    if (chosen < 0 || t->accepted_ms() < timers[static_cast<std::size_t>(chosen)]->accepted_ms())
      chosen = static_cast<int>(i);
  }
  return chosen;
}

}  // namespace tbxsrv
