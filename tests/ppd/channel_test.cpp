// The framed string channel over a socket pair: the bytes each call puts on
// the wire and what a reader makes of well-formed and broken frames.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#define SHUT_WR SD_SEND
#else
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_transfer.h"
#include "ppd_test_support.h"

using namespace kiv;

namespace {

using ppdtest::frame;

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ppdtest::socket_pair(fds_));
    ctx_ = std::make_unique<ppd_context>();
    ctx_->write_fill = 8;
    // Keeps the trace of expected failures out of the test output.
    trace_ = std::tmpfile();
    ctx_->trace_stream = trace_;
  }
  void TearDown() override {
    if (fds_[0] >= 0) ppdtest::close_socket(fds_[0]);
    if (fds_[1] >= 0) ppdtest::close_socket(fds_[1]);
    std::fclose(trace_);
  }
  int ours() const { return fds_[0]; }
  int peer() const { return fds_[1]; }
  void close_peer() {
#ifdef _WIN32
    // The pair is a TCP connection here: an abortive close resets our end at
    // once, as closing the other end of a socket pair does on Linux.
    linger abort{1, 0};
    ::setsockopt(fds_[1], SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort);
#endif
    ppdtest::close_socket(fds_[1]);
    fds_[1] = -1;
  }
  std::string wire() {
    ::shutdown(ours(), SHUT_WR);
    return ppdtest::read_all(peer(), 1000);
  }
  int put(const std::string &s) { return ppd::write_socket(ctx_.get(), ours(), s.c_str(), static_cast<int>(s.size() + 1)); }
  std::string trace() {
    std::fflush(trace_);
    std::rewind(trace_);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, trace_)) out += buf;
    return out;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<ppd_context> ctx_;
  FILE *trace_ = nullptr;
};

TEST_F(Channel, QueuedStringsTravelInOneFrameAtFlush) {
  EXPECT_EQ(put("GETKEY"), 7);
  EXPECT_EQ(put("#NUL#"), 6);
  EXPECT_EQ(ppd::write_socket(ctx_.get(), ours(), nullptr, 0), 0);
  EXPECT_EQ(ctx_->write_fill, 8);
  EXPECT_EQ(wire(), frame({"GETKEY", "#NUL#"}));
}

TEST_F(Channel, EmptyFlushSendsAHeaderOnly) {
  ppd::write_socket(ctx_.get(), ours(), nullptr, 0);
  EXPECT_EQ(wire(), std::string("    0\0\0\0", 8));
}

// Long strings: compared by size and content without printing them.
#define EXPECT_SAME_BYTES(a, b)                     \
  do {                                              \
    std::string x_ = (a), y_ = (b);                 \
    EXPECT_EQ(x_.size(), y_.size());                \
    EXPECT_TRUE(x_ == y_) << "bytes differ";        \
  } while (0)

TEST_F(Channel, AStringThatDoesNotFitFlushesTheOthersFirst) {
  const std::string big(4085, 'b');  // 8 + 4 + 4086 is not below 4096
  put("abc");
  EXPECT_EQ(put(big), 4086);
  ppd::write_socket(ctx_.get(), ours(), nullptr, 0);
  EXPECT_SAME_BYTES(wire(), frame({"abc"}) + frame({big}));
}

TEST_F(Channel, StringLimits) {
  // 4088 bytes with the NUL fill a frame of their own; as nothing is queued
  // before them, the flush that makes room sends an empty frame.
  const std::string largest(4087, 'x');
  EXPECT_EQ(put(largest), 4088);
  EXPECT_EQ(put(std::string(4088, 'y')), -1);  // never sent, not even in part
  ppd::write_socket(ctx_.get(), ours(), nullptr, 0);
  EXPECT_SAME_BYTES(wire(), frame({}) + frame({largest}));
}

TEST_F(Channel, FlushToAClosedPeerFailsTwiceAndTraces) {
  close_peer();
  put("CLOSE");
  EXPECT_EQ(ppd::write_socket(ctx_.get(), ours(), nullptr, 0), -1);
  EXPECT_EQ(ctx_->write_fill, 8);
  std::string t = trace();
  std::size_t first = t.find("[E] send failed with ");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_NE(t.find("[E] send failed with ", first + 1), std::string::npos) << t;
}

TEST_F(Channel, ReadsStringsAcrossFrames) {
  ppdtest::send_all(peer(), frame({"0", "a=1"}) + frame({"#END#"}));
  std::vector<std::string> got;
  int n = -1;
  for (int i = 0; i < 3; ++i) {
    const char *s = ppd::read_socket(ctx_.get(), ours(), &n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(n, static_cast<int>(std::strlen(s)));
    got.emplace_back(s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0", "a=1", "#END#"}));
  EXPECT_EQ(ctx_->read_remaining, 0);
}

TEST_F(Channel, BrokenFramesGiveNoString) {
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty frame", std::string("    0\0\0\0", 8)},
      {"header not a number", std::string("  abc\0\0\0", 8) + "x"},
      {"announces more than the buffer holds", std::string(" 5000\0\0\0", 8) + std::string(5000, 'z')},
      {"last string without its NUL", std::string("    3\0\0\0", 8) + "abc"},
      {"peer closes inside the body", std::string("   10\0\0\0", 8) + "abc"},
      {"peer closes inside the header", std::string("   1", 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ppdtest::send_all(peer(), c.bytes);
    close_peer();
    int n = -1;
    EXPECT_EQ(ppd::read_socket(ctx_.get(), ours(), &n), nullptr);
    EXPECT_LE(ctx_->read_remaining, 0);
  }
  // The last case failed twice in the receive loop, each failure traced.
  std::string t = trace();
  std::size_t first = t.find("[E] recv failed with ");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_NE(t.find("[E] recv failed with ", first + 1), std::string::npos) << t;
}

// The trace of a peer that closed names that, not an error number some
// earlier call left behind.
TEST_F(Channel, APeerThatClosedIsTracedAsSuch) {
  close_peer();
  errno = ENOENT;
  plat::set_socket_error(ENOENT);
  int n = -1;
  EXPECT_EQ(ppd::read_socket(ctx_.get(), ours(), &n), nullptr);
  std::string t = trace();
  EXPECT_NE(t.find("[E] recv failed with " + std::to_string(plat::sock_peer_closed) + "\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("recv failed with " + std::to_string(ENOENT) + "\n"), std::string::npos) << t;
}

TEST(PpdTransfer, AFailureIsForgivenAfterAMove) {
  char data[6] = {};
  // Each entry is what one call moves.
  struct Case {
    std::vector<long> calls;
    bool complete;
    int reports;
  } cases[] = {
      {{6}, true, 0},
      {{-1, 3, 0, 3}, true, 2},
      {{2, 0, -1}, false, 2},
      {{0, 2, 0, 2, 0, 2}, true, 3},
  };
  for (const Case &c : cases) {
    std::size_t call = 0;
    int reports = 0;
    bool complete = ppd_transfer_all(
        data, 6, [&](char *, int) { return call < c.calls.size() ? c.calls[call++] : 0L; }, [&] { ++reports; });
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(reports, c.reports);
  }
}

}  // namespace
