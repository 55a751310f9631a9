// The process-wide connection: port setting, host strings, fallback hosts
// with the sticky alternative, and closing. Servers that are "down" are
// loopback addresses with nothing listening on the port, so every attempt
// is refused at once and no name lookup leaves the machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_test_support.h"

using namespace kiv;

namespace {

using ppdtest::EnvGuard;
using ppdtest::Listener;

class Connection : public ::testing::Test {
 protected:
  void SetUp() override { ppdtest::clear_ppd_environment(env_); }
  void TearDown() override {
    env_.unset("KELDPPDKEEP");
    kppd_disconnect();
    ASSERT_EQ(kppd_open_socket(), -1);
  }
  void use_port(uint16_t port) { env_.set("KPPD_PORT", std::to_string(port)); }

  EnvGuard env_;
};

TEST_F(Connection, PortComesFromTheSettingWithTrailingTextIgnored) {
  Listener server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  for (std::string setting : {std::to_string(server.port()) + "abc", "  " + std::to_string(server.port())}) {
    SCOPED_TRACE(setting);
    env_.set("KPPD_PORT", setting);
    uint32_t code = 99;
    EXPECT_GE(kppd_connect("127.0.0.1", &code), 0);
    EXPECT_EQ(code, PPD_OK);
    int accepted = server.accept_one();
    EXPECT_GE(accepted, 0);
    kppd_disconnect();
    ppdtest::close_socket(accepted);
  }
}

TEST_F(Connection, PortDefaultsTo2000) {
  Listener server("127.0.0.5", 2000);
  if (!server.ok()) GTEST_SKIP() << "127.0.0.5:2000 is in use";
  for (const char *setting : {static_cast<const char *>(nullptr), "abc", "70000", "-1"}) {
    SCOPED_TRACE(setting ? setting : "absent");
    if (setting) env_.set("KPPD_PORT", setting);
    else env_.unset("KPPD_PORT");
    uint32_t code = 99;
    EXPECT_GE(kppd_connect("127.0.0.5", &code), 0);
    EXPECT_EQ(code, PPD_OK);
    kppd_disconnect();
  }
}

TEST_F(Connection, HostSuffixIsKeptButThePortIsTheSetting) {
  Listener server("127.0.0.1", 0);
  use_port(server.port());
  uint32_t code = 99;
  int sock = kppd_connect("127.0.0.1:3000", &code);
  ASSERT_GE(sock, 0);
  EXPECT_STREQ(kppd_last_host(), "127.0.0.1:3000");
  // While connected every host gets the open socket.
  EXPECT_EQ(kppd_connect("127.0.0.9", &code), sock);
  EXPECT_EQ(code, PPD_OK);
  EXPECT_EQ(kppd_open("127.0.0.9", &code), sock);
  EXPECT_STREQ(kppd_last_host(), "127.0.0.1:3000");
}

TEST_F(Connection, FailuresLeaveNoConnection) {
  Listener unused("127.0.0.1", 0);  // a port that refuses on 127.0.0.4
  use_port(unused.port());
  std::string too_long(256, 'h');
  struct Case {
    const char *what;
    const char *host;
    uint32_t code;
  } cases[] = {
      {"null host", nullptr, PPD_UNKNOWN_HOST},
#ifndef _WIN32  // Windows Sockets resolves the empty name to this machine
      {"empty host name", ":3000", PPD_UNKNOWN_HOST},
#endif
      {"host longer than 255 characters", too_long.c_str(), PPD_UNKNOWN_HOST},
      {"nobody listening", "127.0.0.4", PPD_CONNECT_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t code = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kppd_connect(c.host, &code), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(kppd_open_socket(), -1);
  }
#ifndef _WIN32
  uint32_t code = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kppd_connect(":3000", &code), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ": unknown host\n");
#endif
}

// Three loopback addresses sharing one port number.
class Fallback : public Connection {
 protected:
  void SetUp() override {
    Connection::SetUp();
    for (int attempt = 0; attempt < 20 && !port_; ++attempt) {
      Listener probe("127.0.0.2", 0);
      if (probe.ok() && Listener("127.0.0.3", probe.port()).ok() && Listener("127.0.0.4", probe.port()).ok())
        port_ = probe.port();
    }
    ASSERT_NE(port_, 0);
    use_port(port_);
    env_.set("KELDPPDHOST", A).set("KELDPPDALTHOST", B);
  }
  std::unique_ptr<Listener> up(const char *address) { return std::make_unique<Listener>(address, port_); }
  // The host that kppd_open ends up connected to, or "" when none answered.
  std::string open(const char *host, uint32_t *code = nullptr) {
    uint32_t ignored = 0;
    testing::internal::CaptureStderr();
    int sock = kppd_open(host, code ? code : &ignored);
    stderr_ = testing::internal::GetCapturedStderr();
    std::string connected = sock >= 0 ? kppd_last_host() : "";
    kppd_disconnect();
    return connected;
  }

  static constexpr const char *A = "127.0.0.2";  // primary
  static constexpr const char *B = "127.0.0.3";  // alternative
  static constexpr const char *X = "127.0.0.4";  // a third host
  uint16_t port_ = 0;
  std::string stderr_;
};

TEST_F(Fallback, AlternativeBecomesFirstChoiceOnceItServed) {
  {
    auto b = up(B);
    EXPECT_EQ(open(X), B);  // make B the last connected host from a known start
    EXPECT_EQ(open(A), B);  // A down: the alternative
    auto a = up(A);
    EXPECT_EQ(open(A), B);  // A up again, yet B is tried first
  }
  auto a = up(A);
  EXPECT_EQ(open(A), A);  // B down: A second
  auto b = up(B);
  EXPECT_EQ(open(A), A);  // A served last: no longer redirected
}

TEST_F(Fallback, ThirdHostThenPrimaryThenAlternative) {
  {
    auto a = up(A);
    auto b = up(B);
    EXPECT_EQ(open(X), A);
  }
  {
    auto b = up(B);
    EXPECT_EQ(open(X), B);
    auto x = up(X);
    EXPECT_EQ(open(X), X);
  }
}

TEST_F(Fallback, EveryHostDown) {
  uint32_t code = 0;
  EXPECT_EQ(open(X, &code), "");
  EXPECT_EQ(code, PPD_CONNECT_ERROR);
  EXPECT_EQ(stderr_, std::string("Connect to ppd server on 127.0.0.4 (127.0.0.3) failed\n"));
  EXPECT_EQ(open(nullptr, &code), "");
  EXPECT_EQ(code, PPD_UNKNOWN_HOST);
  EXPECT_EQ(stderr_, "");
}

TEST_F(Connection, DisconnectSendsCloseUnlessKept) {
  Listener server("127.0.0.1", 0);
  use_port(server.port());
  uint32_t code = 0;
  ASSERT_GE(kppd_open("127.0.0.1", &code), 0);
  int peer = server.accept_one();
  ASSERT_GE(peer, 0);

#ifdef _WIN32
  env_.set("KELDPPDKEEP", "1");  // the C runtime keeps no empty variable
#else
  env_.set("KELDPPDKEEP", "");
#endif
  EXPECT_EQ(kppd_disconnect(), 0);
  int kept = kppd_open_socket();
  EXPECT_GE(kept, 0);
  EXPECT_EQ(kppd_open("127.0.0.9", &code), kept);

  env_.unset("KELDPPDKEEP");
  EXPECT_EQ(kppd_disconnect(), 0);
  EXPECT_EQ(kppd_open_socket(), -1);
  // One "CLOSE" frame, then the end of the stream.
  EXPECT_EQ(ppdtest::read_all(peer), ppdtest::frame({"CLOSE"}));
  ppdtest::close_socket(peer);
  EXPECT_EQ(kppd_disconnect(), 0);  // nothing open
}

TEST_F(Connection, AFrameTheBufferCannotHoldDropsTheConnection) {
  Listener server("127.0.0.1", 0);
  use_port(server.port());
  uint32_t code = 0;
  int sock = kppd_open("127.0.0.1", &code);
  ASSERT_GE(sock, 0);
  int peer = server.accept_one();
  ppd_context *ctx = &ppd_remote_context;
  ctx->read_remaining = 0;

  // An empty frame leaves the stream in step: the connection stays.
  ppdtest::send_all(peer, std::string("    0\0\0\0", 8));
  int n = 0;
  EXPECT_EQ(ppd::read_socket(ctx, sock, &n), nullptr);
  EXPECT_EQ(kppd_open_socket(), sock);

  ppdtest::send_all(peer, std::string(" 4097\0\0\0", 8) + std::string(4097, 'q'));
  EXPECT_EQ(ppd::read_socket(ctx, sock, &n), nullptr);
  EXPECT_EQ(kppd_open_socket(), -1);
  // The peer sees the end of the stream, without a "CLOSE".
  EXPECT_EQ(ppdtest::read_all(peer), "");
  ppdtest::close_socket(peer);
}

}  // namespace
