// The pTel pipe server message by message: answers and error codes, held
// waits and their aborts, descriptor reclaiming, the cipher, garbage.
#include <gtest/gtest.h>

#include <random>

#include "server_harness.h"

using namespace kiv;

namespace e2e {
namespace {

using namespace ptel::wire;
using H = ServerHarness;

::testing::AssertionResult is(const Answer &a, int32_t result, uint32_t error,
                              const std::string &data = "") {
  if (a.result == result && a.error == error && a.data == data) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "answer (" << a.result << ", " << a.error << ", \""
                                       << a.data << "\"), expected (" << result << ", " << error
                                       << ", \"" << data << "\")";
}

TEST(PtelServer, PipeLifecycleAnswersAndErrorCodes) {
  H h;
  int c = h.connect();
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_open, "P")), -1, 1051));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, "P")), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, "P")), -1, 1054));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, std::string(32, 'x'))), -1, 1057));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, std::string(31, 'x'))), 0, 0));
  Answer open = h.call(c, H::name_request(cmd_open, "P"));
  ASSERT_GE(open.result, 1);
  int32_t d = open.result;
  EXPECT_TRUE(is(h.call(c, H::write_request(d, "hello world")), 11, 0));
  EXPECT_TRUE(is(h.call(c, H::count_request(cmd_read_timed, d, 5), true), 5, 0, "hello"));
  EXPECT_TRUE(is(h.call(c, H::count_request(cmd_read_timed, d, 100), true), 6, 0, " world"));
  EXPECT_TRUE(is(h.call(c, H::count_request(cmd_read_timed, d, 100), true), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::count_request(cmd_getinfo, d, 255), true), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::descriptor_request(cmd_close, d)), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::descriptor_request(cmd_close, d)), -1, 1051));
  EXPECT_TRUE(is(h.call(c, H::write_request(d, "x")), -1, 1051));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_delete, "P")), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_delete, "P")), -1, 1051));
  // The service's request pipe is the server's own.
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_delete, "TRESK_TAMBRIX")), -1, 1058));

  std::vector<uint8_t> number(getnumber_request_size);
  encode_getnumber_request(number.data());
  Answer first = h.call(c, number);
  EXPECT_GE(first.result, 1);
  EXPECT_EQ(h.call(c, number).result, first.result + 1);
  std::vector<uint8_t> query(query_request_size);
  encode_query_request(query.data());
  EXPECT_TRUE(is(h.call(c, query), 0, 0));
}

TEST(PtelServer, MalformedRequestsGetWrongCommand) {
  H h;
  int c = h.connect();
  std::vector<uint8_t> unknown(header_size);
  encode_header(unknown.data(), 99, 0);
  std::vector<uint8_t> unterminated = {0, 0, 0, 1, 0, 0, 0, 2, 'A', 'B'};
  std::vector<uint8_t> short_descriptor = {0, 0, 0, 3, 0, 0, 0, 2, 0, 1};
  std::vector<uint8_t> write_length = H::write_request(1, "abc");
  write_length.pop_back();  // n says 3, two bytes follow
  put_u32(write_length.data() + 4, static_cast<uint32_t>(write_length.size() - header_size));
  for (auto *request : {&unknown, &unterminated, &short_descriptor, &write_length}) {
    EXPECT_TRUE(is(h.call(c, *request), -1, 1058));
  }
  EXPECT_TRUE(is(h.call(c, H::count_request(cmd_read_timed, 1, 0)), -1, 1058));
}

TEST(PtelServer, PipesAndRequestsAreBounded) {
  tbxsrv::Options o = H::default_options();
  o.limits.max_pipes = 4;  // the request pipe is one of them
  o.limits.max_pipe_bytes = 4096;
  H h(o);
  int c = h.connect();
  for (const char *name : {"A", "B", "C"}) EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, name)), 0, 0));
  EXPECT_TRUE(is(h.call(c, H::name_request(cmd_create, "D")), -1, 1055));
  int32_t d = h.call(c, H::name_request(cmd_open, "A")).result;
  EXPECT_TRUE(is(h.call(c, H::write_request(d, std::string(4096, 'x'))), 4096, 0));
  EXPECT_TRUE(is(h.call(c, H::write_request(d, "y")), -1, 1052));

  // A request longer than the bound closes the connection.
  std::vector<uint8_t> huge(header_size);
  encode_header(huge.data(), cmd_write, static_cast<uint32_t>(o.limits.max_request_bytes + 1));
  EXPECT_FALSE(h.send(c, huge));
}

// One connection is refused at its own pipe and byte limits while another
// still gets both; bytes count for the pipe's owner, whoever wrote them, and
// reading, deleting or closing gives the allowance back.
TEST(PtelServer, EachConnectionIsRefusedAtItsOwnPipeLimits) {
  tbxsrv::Options o = H::default_options();
  o.limits.max_connection_pipes = 3;
  o.limits.max_connection_pipe_bytes = 8192;
  H h(o);
  int greedy = h.connect();
  int other = h.connect();
  for (const char *name : {"A", "B", "C"}) {
    ASSERT_TRUE(is(h.call(greedy, H::name_request(cmd_create, name)), 0, 0));
  }
  EXPECT_TRUE(is(h.call(greedy, H::name_request(cmd_create, "D")), -1, 1055));
  int32_t a = h.call(greedy, H::name_request(cmd_open, "A")).result;
  int32_t b = h.call(greedy, H::name_request(cmd_open, "B")).result;
  EXPECT_TRUE(is(h.call(greedy, H::write_request(a, std::string(4096, 'a'))), 4096, 0));
  EXPECT_TRUE(is(h.call(greedy, H::write_request(b, std::string(4096, 'b'))), 4096, 0));
  EXPECT_TRUE(is(h.call(greedy, H::write_request(b, "x")), -1, 1052));

  EXPECT_TRUE(is(h.call(other, H::name_request(cmd_create, "E")), 0, 0));
  int32_t e = h.call(other, H::name_request(cmd_open, "E")).result;
  EXPECT_TRUE(is(h.call(other, H::write_request(e, std::string(8192, 'e'))), 8192, 0));
  int32_t a_of_other = h.call(other, H::name_request(cmd_open, "A")).result;
  EXPECT_TRUE(is(h.call(other, H::write_request(a_of_other, "x")), -1, 1052))
      << "the bytes would sit in greedy's pipe";

  EXPECT_TRUE(is(h.call(greedy, H::count_request(cmd_read_timed, a, 100), true), 100, 0,
                 std::string(100, 'a')));
  EXPECT_TRUE(is(h.call(greedy, H::write_request(b, std::string(100, 'b'))), 100, 0));
  EXPECT_TRUE(is(h.call(greedy, H::name_request(cmd_delete, "C")), 0, 0));
  EXPECT_TRUE(is(h.call(greedy, H::name_request(cmd_create, "D")), 0, 0));
  EXPECT_EQ(h.context().pipes.usage(greedy).pipes, 3);
  EXPECT_EQ(h.context().pipes.usage(greedy).bytes, 8192u);
  h.disconnect(greedy);
  EXPECT_EQ(h.context().pipes.usage(greedy).pipes, 0);
  EXPECT_EQ(h.context().pipes.usage(greedy).bytes, 0u);
  EXPECT_EQ(h.context().pipes.usage(other).bytes, 8192u);
}

TEST(PtelServer, OpeningWithoutClosingNeverRunsOutOfDescriptors) {
  H h;
  int c = h.connect();
  ASSERT_TRUE(is(h.call(c, H::name_request(cmd_create, "KEEP")), 0, 0));
  int32_t keep = h.call(c, H::name_request(cmd_open, "KEEP")).result;
  // The fetch opens the request pipe and a new answer pipe every time and
  // closes neither; deleting the answer pipe gives its descriptor back.
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(h.call(c, H::name_request(cmd_open, "TRESK_TAMBRIX")).result, keep + 1);
    ASSERT_TRUE(is(h.call(c, H::name_request(cmd_create, "AN")), 0, 0));
    ASSERT_GE(h.call(c, H::name_request(cmd_open, "AN")).result, 1) << i;
    ASSERT_TRUE(is(h.call(c, H::name_request(cmd_delete, "AN")), 0, 0));
  }
  EXPECT_TRUE(is(h.call(c, H::write_request(keep, "still")), 5, 0));
}

TEST(PtelServer, PipesOfAClosedConnectionGoWithIt) {
  H h;
  int leaving = h.connect();
  int staying = h.connect();
  ASSERT_TRUE(is(h.call(leaving, H::name_request(cmd_create, "MINE")), 0, 0));
  ASSERT_TRUE(is(h.call(staying, H::name_request(cmd_create, "OURS")), 0, 0));
  int32_t d = h.call(staying, H::name_request(cmd_open, "MINE")).result;
  ASSERT_TRUE(h.send(staying, H::descriptor_request(cmd_wait, d)));
  h.disconnect(leaving);
  Answer a;
  ASSERT_TRUE(h.next_answer(staying, &a));
  EXPECT_TRUE(is(a, -1, 1051)) << "the held wait ends with the pipe";
  EXPECT_TRUE(is(h.call(staying, H::name_request(cmd_open, "MINE")), -1, 1051));
  EXPECT_GE(h.call(staying, H::name_request(cmd_open, "OURS")).result, 1);
  EXPECT_GE(h.call(staying, H::name_request(cmd_open, "TRESK_TAMBRIX")).result, 1);
}

// A wait on an empty pipe is held until another connection writes.
TEST(PtelServer, HeldWaitIsAnsweredWhenBytesArrive) {
  H h;
  int waiter = h.connect();
  int writer = h.connect();
  ASSERT_TRUE(is(h.call(writer, H::name_request(cmd_create, "Q")), 0, 0));
  int32_t w = h.call(waiter, H::name_request(cmd_open, "Q")).result;
  int32_t d = h.call(writer, H::name_request(cmd_open, "Q")).result;
  ASSERT_TRUE(h.send(waiter, H::descriptor_request(cmd_wait, w)));
  EXPECT_TRUE(h.silent(waiter));
  EXPECT_TRUE(is(h.call(writer, H::write_request(d, "twelve bytes")), 12, 0));
  Answer a;
  ASSERT_TRUE(h.next_answer(waiter, &a));
  EXPECT_TRUE(is(a, 12, 0));
  EXPECT_TRUE(h.silent(waiter));
  // With bytes there, a wait is answered at once.
  EXPECT_TRUE(is(h.call(waiter, H::descriptor_request(cmd_wait, w)), 12, 0));
}

TEST(PtelServer, AbortOfAHeldWaitGetsOnlyTheAbortsAnswer) {
  H h;
  int c = h.connect();
  ASSERT_TRUE(is(h.call(c, H::name_request(cmd_create, "Q")), 0, 0));
  int32_t d = h.call(c, H::name_request(cmd_open, "Q")).result;
  ASSERT_TRUE(h.send(c, H::descriptor_request(cmd_wait, d)));
  EXPECT_TRUE(is(h.call(c, H::descriptor_request(cmd_abort, d)), 0, 0));
  EXPECT_TRUE(h.silent(c));
  // Bytes that come later answer nothing: the wait is gone.
  EXPECT_TRUE(is(h.call(c, H::write_request(d, "late")), 4, 0));
  EXPECT_TRUE(h.silent(c));
}

TEST(PtelServer, AbortAfterAnAnsweredWaitFollowsItsAnswer) {
  H h;
  int c = h.connect();
  ASSERT_TRUE(is(h.call(c, H::name_request(cmd_create, "Q")), 0, 0));
  int32_t d = h.call(c, H::name_request(cmd_open, "Q")).result;
  ASSERT_TRUE(is(h.call(c, H::write_request(d, "12345")), 5, 0));
  ASSERT_TRUE(h.send(c, H::descriptor_request(cmd_wait, d)));
  ASSERT_TRUE(h.send(c, H::descriptor_request(cmd_abort, d)));
  Answer wait_answer;
  Answer abort_answer;
  ASSERT_TRUE(h.next_answer(c, &wait_answer));
  ASSERT_TRUE(h.next_answer(c, &abort_answer));
  EXPECT_TRUE(is(wait_answer, 5, 0));
  EXPECT_TRUE(is(abort_answer, 0, 0));
  EXPECT_TRUE(h.silent(c));
}

TEST(PtelServer, ReadWithoutTimeoutIsHeldReadWithTimeoutIsNot) {
  H h;
  int reader = h.connect();
  int writer = h.connect();
  ASSERT_TRUE(is(h.call(writer, H::name_request(cmd_create, "Q")), 0, 0));
  int32_t r = h.call(reader, H::name_request(cmd_open, "Q")).result;
  int32_t w = h.call(writer, H::name_request(cmd_open, "Q")).result;
  EXPECT_TRUE(is(h.call(reader, H::count_request(cmd_read_timed, r, 10), true), 0, 0));
  ASSERT_TRUE(h.send(reader, H::count_request(cmd_read, r, 3)));
  EXPECT_TRUE(h.silent(reader));
  EXPECT_TRUE(is(h.call(writer, H::write_request(w, "abcdef")), 6, 0));
  Answer a;
  ASSERT_TRUE(h.next_answer(reader, &a, true));
  EXPECT_TRUE(is(a, 3, 0, "abc"));
  EXPECT_TRUE(is(h.call(reader, H::count_request(cmd_read, r, 10), true), 3, 0, "def"));
}

TEST(PtelServer, DeletingAPipeEndsItsHeldWait) {
  H h;
  int waiter = h.connect();
  int other = h.connect();
  ASSERT_TRUE(is(h.call(other, H::name_request(cmd_create, "Q")), 0, 0));
  int32_t w = h.call(waiter, H::name_request(cmd_open, "Q")).result;
  ASSERT_TRUE(h.send(waiter, H::descriptor_request(cmd_wait, w)));
  EXPECT_TRUE(is(h.call(other, H::name_request(cmd_delete, "Q")), 0, 0));
  Answer a;
  ASSERT_TRUE(h.next_answer(waiter, &a));
  EXPECT_TRUE(is(a, -1, 1051));
}

TEST(PtelServer, EnciphersPayloadsBothWaysWhenAsked) {
  tbxsrv::Options o = H::default_options();
  o.encrypt = true;
  H h(o);
  int c = h.connect();
  std::vector<uint8_t> query(query_request_size);
  encode_query_request(query.data());
  EXPECT_TRUE(is(h.call(c, query), 1, 0));
  // Names and data travel enciphered; the harness enciphers and deciphers
  // with the clients' key, so a wrong key on either side shows here.
  ASSERT_TRUE(is(h.call(c, H::name_request(cmd_create, "SECRET")), 0, 0));
  int32_t d = h.call(c, H::name_request(cmd_open, "SECRET")).result;
  ASSERT_GE(d, 1);
  EXPECT_TRUE(is(h.call(c, H::write_request(d, "payload")), 7, 0));
  h.send(c, H::count_request(cmd_read_timed, d, 100));
  std::string raw = h.output(c).substr(header_size);
  EXPECT_NE(raw, "payload");
  Answer a;
  ASSERT_TRUE(h.next_answer(c, &a, true));
  EXPECT_TRUE(is(a, 7, 0, "payload"));
}

TEST(PtelServer, GarbageNeverCrashesAndAnswersStayBounded) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    H h;
    int c = h.connect();
    std::vector<uint8_t> bytes(random() % 600);
    for (auto &b : bytes) b = static_cast<uint8_t>(random());
    // Small command numbers and lengths, so the requests get decoded.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8 + bytes[i + 7] % 40) {
      bytes[i] = bytes[i + 1] = bytes[i + 2] = 0;
      bytes[i + 3] %= 22;
      bytes[i + 4] = bytes[i + 5] = bytes[i + 6] = 0;
      bytes[i + 7] %= 40;
    }
    h.send(c, bytes);
    EXPECT_LE(h.output(c).size(), bytes.size() * 64 + 64);
  }
}

}  // namespace
}  // namespace e2e
