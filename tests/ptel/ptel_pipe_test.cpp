#include <cerrno>
#include <cstring>
#include <functional>

#include "common/alloc.h"
#include "ptel_fixture.h"

using namespace kiv;

using namespace ptest;

namespace {

// Runs with the connection plain (false) and enciphered (true).
class PtelPipes : public PtelTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool ciphered() const { return GetParam(); }
  // A request as it must appear on the wire.
  Bytes request(uint32_t command, const Bytes &payload) const {
    return be32(command) + be32(static_cast<uint32_t>(payload.size())) + (ciphered() ? enc(payload) : payload);
  }
  // Answer data as the server sends it.
  Bytes data(const Bytes &plain) const { return ciphered() ? enc(plain) : plain; }
  void start_connected() {
    peer.start();
    ASSERT_EQ(connect(), 0) << pT_strerror(errno);
    ASSERT_EQ(pT_current().cipher, ciphered() ? 1 : 0);
  }
  void SetUp() override {
    PtelTest::SetUp();
    script_connect(ciphered() ? 1 : 0);
  }
  // The waits the client asked for after connecting.
  std::vector<int> waits_since_connect() {
    std::vector<int> all = waits.waits();
    return std::vector<int>(all.begin() + connect_waits, all.end());
  }
  void mark_connected() { connect_waits = waits.waits().size(); }
  std::size_t connect_waits = 0;
};

Bytes name_payload(const char *name) { return kivtest::text(name) + Bytes{0}; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cipher, PtelPipes, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Enciphered" : "Plain"; });

TEST_P(PtelPipes, PlainExchangesSendTheirCommandsAndPassAnswersOn) {
  struct Case {
    const char *what;
    Bytes request;
    Bytes answer;
    std::function<int32_t()> call;
    int32_t result;
    int error;
  } cases[] = {
      {"create", request(1, name_payload("ANSWER_1")), answer(0), [] { return pT_create("ANSWER_1"); }, 0, 0},
      {"create existing", request(1, name_payload("ANSWER_1")), answer(-1, 1054),
       [] { return pT_create("ANSWER_1"); }, -1, 1054},
      {"open", request(2, name_payload("TRESK_TAMBRIX")), answer(7), [] { return pT_open("TRESK_TAMBRIX"); }, 7, 0},
      {"open missing", request(2, name_payload("NONE")), answer(0, 1051), [] { return pT_open("NONE"); }, 0, 1051},
      {"close", request(3, be32(7)), answer(0), [] { return pT_close(7); }, 0, 0},
      {"write", request(4, be32(7) + be32(4) + kivtest::text("data")), answer(4),
       [] { return pT_write(7, "data", 4); }, 4, 0},
      {"delete", request(6, name_payload("ANSWER_1")), answer(0), [] { return pT_delete("ANSWER_1"); }, 0, 0},
      {"get-number", request(14, {}), answer(1234567), [] { return pT_getnumber(); }, 1234567, 0},
      {"query", request(15, query_payload()), answer(1), [] { return pT_queryencryption(); }, 1, 0},
  };
  for (const Case &c : cases) peer.expect(c.request, c.what).send(c.answer);
  start_connected();
  for (const Case &c : cases) {
    errno = 12345;
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(errno, c.error) << c.what << ": errno is the answer's error code";
  }
  expect_script_done();
}

TEST_P(PtelPipes, GetInfoReadsTheRegisteredText) {
  peer.expect(request(11, be32(4) + be32(255)), "get-info").send(answer(14) + data(kivtest::text("tresk3:50123ab")));
  peer.expect(request(11, be32(4) + be32(255)), "empty").send(answer(0, 1051));
  start_connected();
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  ASSERT_EQ(pT_getinfo(4, buf), 14);
  EXPECT_EQ(std::string(buf, 14), "tresk3:50123ab");
  EXPECT_EQ(buf[14], '#') << "not terminated";
  EXPECT_EQ(pT_getinfo(4, buf), 0);
  EXPECT_EQ(errno, 1051);
  expect_script_done();
}

TEST_P(PtelPipes, OverlongAnswerDataIsDrainedAndRefused) {
  const Bytes text300(300, 'x');
  const Bytes ten = kivtest::text("0123456789");
  peer.expect(request(11, be32(4) + be32(255))).send(answer(300) + (ciphered() ? [&] {
    Bytes b = text300;
    ptel::rc4_message(pT_current().key, b.data(), b.size());
    return b;
  }() : text300));
  peer.expect(request(5, be32(5) + be32(4))).send(answer(10) + data(ten));
  peer.expect(request(14, {}), "still in step").send(answer(77));
  start_connected();
  pT_settimeout(5, 0);
  char buf[256 + 16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(pT_getinfo(4, buf), -1);
  EXPECT_EQ(errno, PTE_READ);
  EXPECT_EQ(buf[256], '#') << "nothing written past the buffer";
  char small[4 + 4];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(pT_read(5, small, 4), -1);
  EXPECT_EQ(errno, PTE_READ);
  EXPECT_EQ(small[4], '#');
  EXPECT_EQ(pT_getnumber(), 77);
  expect_script_done();
}

TEST_P(PtelPipes, ArgumentChecksSendNothing) {
  peer.expect(request(14, {}), "the only request").send(answer(1));
  start_connected();
  char buf[256];
  struct Case {
    const char *what;
    std::function<int32_t()> call;
    int error;
  } cases[] = {
      {"create empty", [] { return pT_create(""); }, PTE_PIPENAME},
      {"open null", [] { return pT_open(nullptr); }, PTE_PIPENAME},
      {"delete empty", [] { return pT_delete(""); }, PTE_PIPENAME},
      {"close 0", [] { return pT_close(0); }, PTE_DESCRIPTOR},
      {"write -1", [] { return pT_write(-1, "x", 1); }, PTE_DESCRIPTOR},
      {"write null", [] { return pT_write(1, nullptr, 1); }, PTE_ARGUMENTS},
      {"write 0 bytes", [] { return pT_write(1, "x", 0); }, PTE_ARGUMENTS},
      {"write too much", [] { return pT_write(1, "x", INT32_MAX - 8); }, PTE_ARGUMENTS},
      {"read 0", [&] { return pT_read(0, buf, 1); }, PTE_DESCRIPTOR},
      {"read null", [] { return pT_read(1, nullptr, 1); }, PTE_ARGUMENTS},
      {"read 0 bytes", [&] { return pT_read(1, buf, 0); }, PTE_ARGUMENTS},
      {"get-info 0", [&] { return pT_getinfo(0, buf); }, PTE_DESCRIPTOR},
      {"get-info null", [] { return pT_getinfo(1, nullptr); }, PTE_ARGUMENTS},
      {"wait 0", [] { return pT_wait(0); }, PTE_DESCRIPTOR},
      {"time-out 1001", [] { return pT_settimeout(1001, 5); }, PTE_INVALID_DESCRIPTOR},
      {"time-out -1", [] { return pT_settimeout(static_cast<uint32_t>(-1), 5); }, PTE_INVALID_DESCRIPTOR},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(pT_write(1, "x", 1), -1);
  EXPECT_EQ(errno, PTE_MEMORY);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(pT_getnumber(), 1);
  expect_script_done();
}

TEST_P(PtelPipes, TimeoutTableCoversDescriptorsUpTo1000) {
  peer.expect(request(5, be32(1000) + be32(8)), "1000 has its own entry").send(answer(0));
  peer.expect(request(12, be32(1001) + be32(8)), "1001 uses the default").send(answer(3) + data({1, 2, 3}));
  start_connected();
  EXPECT_EQ(pT_settimeout(1000, 0), 0);
  uint8_t buf[8];
  EXPECT_EQ(pT_read(1000, buf, 8), 0);
  EXPECT_EQ(pT_read(1001, buf, 8), 3);
  expect_script_done();
}

// An answer's header and data arrive in one receive; whatever a peer sends
// past the answer is the next answer's, also when it is split, and a piece
// larger than one receive still arrives whole.
TEST_P(PtelPipes, ReadsKeepTheFramingOfWhatArrivesTogether) {
  const Bytes read = request(12, be32(3) + be32(4000));
  Bytes big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const Bytes second = answer(5) + data(kivtest::text("abcde"));
  peer.expect(read, "first").send(answer(3) + data({1, 2, 3}) + Bytes(second.begin(), second.begin() + 11));
  peer.expect(read, "second, half of it already there").send(Bytes(second.begin() + 11, second.end()));
  peer.expect(request(14, {}), "in step").send(answer(42));
  Bytes big_sent = big;
  if (ciphered()) {
    uint8_t key[ptel::traffic_key_size];
    ptel::default_traffic_key(key);
    ptel::rc4_message(key, big_sent.data(), big_sent.size());
  }
  peer.expect(read, "larger than one receive").send(answer(3000) + big_sent);
  start_connected();
  Bytes buf(4000);
  EXPECT_EQ(pT_read(3, buf.data(), 4000), 3);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(pT_read(3, buf.data(), 4000), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 5), "abcde");
  EXPECT_EQ(pT_getnumber(), 42);
  EXPECT_EQ(pT_read(3, buf.data(), 4000), 3000);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3000), big);
  expect_script_done();
}

TEST_P(PtelPipes, ReadWithZeroTimeoutStopsAtTheFirstEmptyAnswer) {
  peer.expect(request(5, be32(3) + be32(1452)), "read with time-out").send(answer(0, 0));
  start_connected();
  mark_connected();
  ASSERT_EQ(pT_settimeout(3, 0), 0);
  uint8_t buf[1452];
  EXPECT_EQ(pT_read(3, buf, 1452), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(waits_since_connect(), std::vector<int>{5000}) << "only the guard before the header";
  expect_script_done();
}

TEST_P(PtelPipes, ReadWithoutTimeoutBacksOffUntilDataComes) {
  const Bytes read = request(12, be32(3) + be32(64));
  for (int k = 0; k < 7; ++k) peer.expect(read, "repeat " + std::to_string(k)).send(answer(0));
  peer.expect(read, "last").send(answer(5) + data(kivtest::text("12345")));
  start_connected();
  mark_connected();
  uint8_t buf[64];
  EXPECT_EQ(pT_read(3, buf, 64), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "12345");
  std::vector<int> expected;
  for (int delay : {200, 400, 800, 1600, 3200, 3200, 3200}) {
    expected.push_back(5000);
    expected.push_back(delay);
  }
  expected.push_back(5000);
  EXPECT_EQ(waits_since_connect(), expected);
  expect_script_done();
}

TEST_P(PtelPipes, ReadWithThirtySecondsGivesUpOnTheFourteenthEmptyAnswer) {
  const Bytes read = request(5, be32(3) + be32(16));
  for (int k = 0; k < 14; ++k) peer.expect(read, "empty " + std::to_string(k)).send(answer(0));
  start_connected();
  mark_connected();
  pT_settimeout(3, 30);
  uint8_t buf[16];
  EXPECT_EQ(pT_read(3, buf, 16), 0);
  std::vector<int> backoff;
  for (int w : waits_since_connect())
    if (w != 5000) backoff.push_back(w);
  EXPECT_EQ(backoff, (std::vector<int>{200, 400, 800, 1600, 3200, 3200, 3200, 3200, 3200, 3200, 3200, 3200, 3200}));
  expect_script_done();
}

TEST_P(PtelPipes, ReadFailures) {
  peer.expect(request(12, be32(3) + be32(16))).send(answer(-1, 1051));
  peer.expect(request(12, be32(3) + be32(16))).send(answer(-1, 0xF32B585Fu));
  peer.expect(request(12, be32(3) + be32(16))).send(answer(9) + data({1, 2})).close();
  start_connected();
  uint8_t buf[16];
  EXPECT_EQ(pT_read(3, buf, 16), -1);
  EXPECT_EQ(errno, 1051);
  EXPECT_EQ(pT_read(3, buf, 16), -1);
  EXPECT_STREQ(pT_strerror(errno), "pTel server is encrypted");
  EXPECT_EQ(pT_read(3, buf, 16), -1);
  EXPECT_EQ(errno, PTE_READ) << "the data stopped short";
  // The rest of that answer may still come: the connection is dropped, not
  // read on as if it were in step.
  EXPECT_FALSE(pT_is_connected(pT_current()));
  expect_script_done();
}

TEST_P(PtelPipes, WaitWithoutTimeoutPollsWithTheSameBytes) {
  const Bytes wait = request(19, be32(6));
  peer.expect(wait, "first").send(answer(0)).expect(wait, "again").send(answer(0));
  peer.expect(wait, "third").send(answer(12));
  start_connected();
  mark_connected();
  EXPECT_EQ(pT_wait(6), 12);
  EXPECT_EQ(waits_since_connect(), (std::vector<int>{200, 400})) << "no guard without a time-out";
  expect_script_done();
}

TEST_P(PtelPipes, WaitWithTimeoutGuardsTheAnswer) {
  const Bytes wait = request(19, be32(6));
  peer.expect(wait).send(answer(12));
  start_connected();
  mark_connected();
  pT_settimeout(6, 30);
  EXPECT_EQ(pT_wait(6), 12);
  EXPECT_EQ(waits_since_connect(), std::vector<int>{30000});
  expect_script_done();
}

TEST_P(PtelPipes, WaitAbortCases) {
  // The abort request is the wait request with command 20: same payload
  // bytes, not enciphered again.
  Bytes wait = request(19, be32(6));
  Bytes abort = wait;
  abort[3] = 20;
  struct Case {
    const char *what;
    Bytes answers;  // what the server sends once it sees the abort
    int32_t result;
    int error;
  } cases[] = {
      {"abort answered", answer(0), -1, PTE_TIMEOUT},
      {"abort answered with an error code", answer(3, 1034), -1, PTE_TIMEOUT},
      {"data came first", answer(5) + answer(0), 5, 0},
      {"error came first", answer(-1, 1051) + answer(0), -1, 1051},
  };
  for (const Case &c : cases) peer.expect(wait, c.what).expect(abort, "abort").send(c.answers);
  peer.expect(request(14, {}), "in step afterwards").send(answer(1));
  start_connected();
  mark_connected();
  pT_settimeout(6, 0);
  for (const Case &c : cases) {
    EXPECT_EQ(pT_wait(6), c.result) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  EXPECT_EQ(pT_getnumber(), 1);
  std::vector<int> w = waits_since_connect();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], 1000) << "a time-out of 0 still waits a second";
  expect_script_done();
}

TEST_P(PtelPipes, UnansweredAbortEndsTheWaitAndTheConnection) {
  Bytes wait = request(19, be32(6));
  Bytes abort = wait;
  abort[3] = 20;
  peer.expect(wait).expect(abort).expect_close();
  start_connected();
  mark_connected();
  pT_settimeout(6, 0);
  EXPECT_EQ(pT_wait(6), -1);
  EXPECT_EQ(errno, PTE_TIMEOUT);
  EXPECT_EQ(waits_since_connect(), (std::vector<int>{1000, 0, 1000})) << "the guard, then again for the abort";
  EXPECT_FALSE(pT_connected()) << "no answer of the silent server is read later";
  expect_script_done();
}

TEST_P(PtelPipes, WaitWithTimeoutEndsWithZeroAfterEmptyAnswers) {
  const Bytes wait = request(19, be32(6));
  peer.expect(wait).send(answer(0));
  start_connected();
  pT_settimeout(6, 0);
  EXPECT_EQ(pT_wait(6), 0) << "0.1 s waited is past a limit of 0";
  expect_script_done();
}

TEST_P(PtelPipes, SelectUsesThePipeTimeout) {
  peer.expect_close();
  start_connected();
  mark_connected();
  EXPECT_EQ(pT_select(-1, -3), 0);
  EXPECT_EQ(pT_select(4, 5), 0) << "descriptor 4 has the default: no limit, no wait";
  pT_settimeout(4, 2);
  EXPECT_EQ(pT_select(4, 5), 0);
  EXPECT_EQ(pT_select(-1, 5), 0);
  EXPECT_EQ(waits_since_connect(), (std::vector<int>{2000, 5000}));
  pT_disconnect();
  expect_script_done();
}

TEST_P(PtelPipes, ReadAndWaitLogLines) {
  const Bytes read = request(12, be32(3) + be32(16));
  peer.expect(read).send(answer(0)).expect(read).send(answer(3) + data({7, 8, 9}));
  Bytes wait = request(19, be32(4));
  Bytes abort = wait;
  abort[3] = 20;
  peer.expect(wait).expect(abort).send(answer(5) + answer(0));
  const std::string log = temp_path(ciphered() ? "pipes_enc.log" : "pipes.log");
  set_env("PTEL_LOG_FILE", log);
  start_connected();
  // The connect's lines come first; the file stays open for the reads.
  const std::size_t connect_lines = read_file(log).size();
  uint8_t buf[16];
  EXPECT_EQ(pT_read(3, buf, 16), 3);
  pT_settimeout(4, 0);
  EXPECT_EQ(pT_wait(4), 5);
  const char *exchange =
      "TS: pT_read: writen (16 byte)\n"
      "TS: pT_read: select before readn\n"
      "TS: pT_read: readn MSGOFF (8 byte)\n"
      "TS: pT_read: readn returns 8\n"
      "TS: pT_read: errno seems ok\n"
      "TS: pT_read: l = MSGOFF\n";
  EXPECT_EQ(unstamped(read_file(log).substr(connect_lines)),
            std::string("TS: pT_read (16 byte) ...\n") + exchange +
                "TS: pT_read: wait by select\n"
                "TS: pT_read: wait done\n" +
                exchange +
                "TS: pT_read: readn data (3 byte)\n"
                "TS: pT_read done (3 byte)\n"
                "TS: pT_wait (timeout=0) ...\n"
                "TS: pT_wait: writen (12 byte)\n"
                "TS: pT_wait: select before readn\n"
                "TS: pT_wait: select got timeout, sending abort\n"
                "TS: pT_wait: read answer for abort\n"
                "TS: pT_select: start select\n"
                "TS: pT_wait: got delayed answer for wait, now read answer for abort\n"
                "TS: pT_select: start select\n"
                "TS: pT_wait done (5 byte in pipe)\n");
  expect_script_done();
  std::remove(log.c_str());
}

TEST_P(PtelPipes, FailingReadLogsUpToTheFailure) {
  peer.expect(request(12, be32(3) + be32(16))).close();
  const std::string log = temp_path(ciphered() ? "fail_enc.log" : "fail.log");
  set_env("PTEL_LOG_FILE", log);
  start_connected();
  const std::size_t connect_lines = read_file(log).size();
  uint8_t buf[16];
  EXPECT_EQ(pT_read(3, buf, 16), -1);
  EXPECT_EQ(errno, PTE_READ);
  EXPECT_FALSE(pT_is_connected(pT_current()));
  std::string text = unstamped(read_file(log).substr(connect_lines));
  EXPECT_TRUE(text.ends_with("TS: pT_read: errno seems ok\n")) << text;
  expect_script_done();
  std::remove(log.c_str());
}

#ifndef _WIN32
// A log on a full disk: its failing writes leave the server's code in errno.
TEST_P(PtelPipes, AFailingLogKeepsTheServersCode) {
  struct Case {
    const char *what;
    Bytes request;
    std::function<int32_t()> call;
  } cases[] = {
      {"read", request(12, be32(3) + be32(16)), [] {
         uint8_t buf[16];
         return pT_read(3, buf, 16);
       }},
      {"wait", request(19, be32(4)), [] { return pT_wait(4); }},
  };
  for (const Case &c : cases) peer.expect(c.request, c.what).send(answer(-1, 1051));
  set_env("PTEL_LOG_FILE", "/dev/full");
  start_connected();
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, 1051) << c.what;
  }
  expect_script_done();
}
#endif
