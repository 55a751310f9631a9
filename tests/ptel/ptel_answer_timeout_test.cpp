// PTEL_ANSWER_TIMEOUT bounds every wait for answer bytes: a server that
// falls silent before an answer, inside its header or inside its data ends
// the operation with 1037, and the connection is shut down and no longer
// counts as connected. Unset, 0 or not a number, the waits stay as they were.
#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/hooks.h"
#include "ptel/ptel_io.h"
#include "ptel_fixture.h"

using namespace kiv;

using namespace ptest;

namespace {

constexpr int kLimitMs = 3000;

Bytes request(uint32_t command, const Bytes &payload) {
  return be32(command) + be32(static_cast<uint32_t>(payload.size())) + payload;
}
Bytes name_payload(const char *name) { return kivtest::text(name) + Bytes{0}; }
Bytes cut(const Bytes &bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + long(n)); }

// A read on a pipe with a time-out of its own, which the server answers at
// once, data or not.
int32_t timed_read(uint8_t *buffer) {
  pT_settimeout(5, 0);
  return pT_read(5, buffer, 16);
}

class AnswerTimeout : public PtelTest {
 protected:
  void SetUp() override {
    PtelTest::SetUp();
    set_env("PTEL_ANSWER_TIMEOUT", "3");
  }
  void TearDown() override {
    unset_env("PTEL_ANSWER_TIMEOUT");
    PtelTest::TearDown();
  }
};

TEST_F(AnswerTimeout, SilenceInsideAnAnswerEndsTheCallAndTheConnection) {
  uint8_t buffer[256];
  const Bytes wait = request(19, be32(6));
  Bytes abort = wait;
  abort[3] = 20;
  struct Case {
    const char *what;
    Bytes expected;  // the request(s) the server sees
    Bytes sent;      // what it sends before falling silent
    std::function<int32_t()> call;
  } cases[] = {
      {"create, no answer", request(1, name_payload("A")), {}, [] { return pT_create("A"); }},
      {"open, half a header", request(2, name_payload("A")), cut(answer(7), 4), [] { return pT_open("A"); }},
      {"close, no answer", request(3, be32(7)), {}, [] { return pT_close(7); }},
      {"write, seven bytes", request(4, be32(7) + be32(1) + kivtest::text("x")), cut(answer(1), 7),
       [] { return pT_write(7, "x", 1); }},
      {"delete, no answer", request(6, name_payload("A")), {}, [] { return pT_delete("A"); }},
      {"get-number, one byte", request(14, {}), cut(answer(1), 1), [] { return pT_getnumber(); }},
      {"get-info, part of the text", request(11, be32(4) + be32(255)), answer(10) + kivtest::text("abc"),
       [&] { return pT_getinfo(4, reinterpret_cast<char *>(buffer)); }},
      {"read, no answer", request(5, be32(5) + be32(16)), {}, [&] { return timed_read(buffer); }},
      {"read, part of the data", request(5, be32(5) + be32(16)), answer(12) + Bytes(5, 'd'),
       [&] { return timed_read(buffer); }},
      {"read without time-out, part of the data", request(12, be32(5) + be32(16)), answer(12) + Bytes(5, 'd'),
       [&] { return pT_read(5, buffer, 16); }},
      {"wait without time-out, half a header", wait, cut(answer(12), 4), [] { return pT_wait(6); }},
      {"wait with time-out, half a header", wait, cut(answer(12), 4),
       [] {
         pT_settimeout(6, 10);
         return pT_wait(6);
       }},
      {"abort, half its answer", wait + abort, cut(answer(0), 4),
       [] {
         pT_settimeout(6, 0);
         return pT_wait(6);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kivtest::ScriptedPeer server;
    server.accept().expect(query(), "query").send(answer(0)).expect(c.expected).send(c.sent).expect_close();
    server.start();
    ASSERT_EQ(pT_connect("127.0.0.1", server.port_text().c_str(), 5), 0) << pT_strerror(errno);
    waits.clear();
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, PTE_TIMEOUT);
    EXPECT_FALSE(pT_connected());
    ASSERT_FALSE(waits.waits().empty());
    EXPECT_EQ(waits.waits().back(), kLimitMs) << "the answer limit ran out";
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << join(problems);  // the client closed its end
  }
}

TEST_F(AnswerTimeout, UnansweredEncryptionQueryFailsTheConnect) {
  for (std::size_t sent : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE(sent);
    kivtest::ScriptedPeer server;
    server.accept().expect(query(), "query").send(cut(answer(1), sent)).expect_close();
    server.start();
    EXPECT_EQ(pT_connect("127.0.0.1", server.port_text().c_str(), 5), -1);
    EXPECT_EQ(errno, PTE_TIMEOUT);
    EXPECT_FALSE(pT_connected());
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << join(problems);
  }
}

TEST_F(AnswerTimeout, AnswersInTimeAreReadWholeUnderTheLimit) {
  script_connect(1);
  peer.expect(be32(14) + be32(0)).send(answer(42));
  peer.expect(be32(11) + be32(8) + enc(be32(4) + be32(255))).send(answer(5) + enc(kivtest::text("h:123")));
  peer.start();
  ASSERT_EQ(connect(), 0);
  waits.clear();
  EXPECT_EQ(pT_getnumber(), 42);
  char info[256];
  EXPECT_EQ(pT_getinfo(4, info), 5);
  EXPECT_EQ(std::string(info, 5), "h:123");
  EXPECT_TRUE(pT_connected());
  std::vector<int> w = waits.waits();
  EXPECT_NE(std::find(w.begin(), w.end(), kLimitMs), w.end()) << "the bytes were awaited with the limit";
  for (int ms : w) EXPECT_TRUE(ms == 5000 || ms == kLimitMs) << ms;
  expect_script_done();
}

// The server holds a read or wait on a pipe without a time-out until data
// comes: the limit does not cut that wait short, only the answer once it
// has begun. Every limited wait here ends at once, before the server
// answers; only the wait without a limit sees the answer.
int no_time(int) { return 0; }

TEST_F(AnswerTimeout, PipesWithoutATimeOutWaitForTheirAnswerAsTheyAsk) {
  script_connect();
  peer.expect(request(12, be32(5) + be32(16))).pause(50).send(answer(3) + Bytes{1, 2, 3});
  peer.expect(request(19, be32(6))).pause(50).send(answer(12));
  peer.start();
  ASSERT_EQ(connect(), 0);
  plat::WaitHook previous = plat::set_wait_hook(no_time);
  uint8_t buffer[16];
  EXPECT_EQ(pT_read(5, buffer, 16), 3);
  EXPECT_EQ(pT_wait(6), 12);
  plat::set_wait_hook(previous);
  EXPECT_TRUE(pT_connected());
  expect_script_done();
}

TEST_F(AnswerTimeout, WithoutAPositiveLimitTheAnswerIsAwaitedAsBefore) {
  for (const char *setting : {"0", "-4", "soon"}) {
    SCOPED_TRACE(setting);
    set_env("PTEL_ANSWER_TIMEOUT", setting);
    kivtest::ScriptedPeer server;
    server.accept().expect(query()).send(answer(0)).expect(request(14, {})).send(answer(9)).expect_close();
    server.start();
    ASSERT_EQ(pT_connect("127.0.0.1", server.port_text().c_str(), 5), 0);
    waits.clear();
    EXPECT_EQ(pT_getnumber(), 9);
    EXPECT_EQ(waits.waits(), std::vector<int>{5000}) << "only the logged wait before the answer";
    EXPECT_EQ(pT_disconnect(), 0);
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << join(problems);
  }
}

}  // namespace
