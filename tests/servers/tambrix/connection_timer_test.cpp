// The time limits of tambrix-server's connections on a clock the test
// drives, and which connection makes room for a new client.
#include <gtest/gtest.h>

#include <functional>

#include "connection_timer.h"

namespace e2e {
namespace {

using tbxsrv::ConnectionTimer;
using Expiry = ConnectionTimer::Expiry;
constexpr uint64_t limit = 1000;

struct Case {
  const char *name;
  std::function<void(ConnectionTimer &)> events;  // from an accept at 0
  uint64_t expires;                               // 0: never
  Expiry why;
};

TEST(ConnectionTimer, LimitsRunFromTheStartOfARequestAndFromTheLastAnswerTaken) {
  const Case cases[] = {
      {"idle connection", [](ConnectionTimer &) {}, 0, Expiry::none},
      {"idle after a request", [](ConnectionTimer &t) { t.received(10, true, false); }, 0,
       Expiry::none},
      {"half a header", [](ConnectionTimer &t) { t.received(100, false, true); }, 1100,
       Expiry::request},
      {"slow drip: bytes do not extend the request",
       [](ConnectionTimer &t) {
         t.received(100, false, true);
         t.received(600, false, true);
         t.received(1000, false, true);
       },
       1100, Expiry::request},
      {"a request ends, the next begins in the same receive",
       [](ConnectionTimer &t) {
         t.received(100, false, true);
         t.received(500, true, true);
       },
       1500, Expiry::request},
      {"request completed in time",
       [](ConnectionTimer &t) {
         t.received(100, false, true);
         t.received(1099, true, false);
       },
       0, Expiry::none},
      {"reading paused while answers pile up",
       [](ConnectionTimer &t) {
         t.received(100, false, true);
         t.output(100, true, false);
         t.output(900, true, true);
         t.reading_paused(900);
       },
       1900, Expiry::request},
      {"answers never taken", [](ConnectionTimer &t) { t.output(200, true, false); }, 1200,
       Expiry::answers},
      {"answers taken slowly",
       [](ConnectionTimer &t) {
         t.output(200, true, false);
         t.output(700, true, true);
         t.output(1600, true, true);
       },
       2600, Expiry::answers},
      {"answers all taken",
       [](ConnectionTimer &t) {
         t.output(200, true, false);
         t.output(300, false, true);
       },
       0, Expiry::none},
  };
  for (const Case &c : cases) {
    ConnectionTimer timer(0);
    c.events(timer);
    if (c.expires == 0) {
      EXPECT_EQ(timer.deadline(limit), UINT64_MAX) << c.name;
      EXPECT_EQ(timer.expired(3600 * 1000, limit), Expiry::none) << c.name;
      continue;
    }
    EXPECT_EQ(timer.deadline(limit), c.expires) << c.name;
    EXPECT_EQ(timer.expired(c.expires - 1, limit), Expiry::none) << c.name;
    EXPECT_EQ(timer.expired(c.expires, limit), c.why) << c.name;
  }
}

TEST(ConnectionTimer, TheOldestConnectionThatNeverCompletedARequestMakesRoom) {
  ConnectionTimer held(10), idle_new(30), idle_old(20), dripping(5);
  held.received(11, true, false);
  dripping.received(6, false, true);
  dripping.received(7, true, false);  // a request done: kept like a held handle
  EXPECT_EQ(tbxsrv::connection_to_evict({&held, &idle_new, &idle_old, &dripping}), 2);
  EXPECT_EQ(tbxsrv::connection_to_evict({&held, &dripping}), -1);
  EXPECT_EQ(tbxsrv::connection_to_evict({}), -1);
}

}  // namespace
}  // namespace e2e
