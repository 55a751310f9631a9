#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "ports.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_state.h"
#include "ptel_fixture.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace kiv;

using namespace ptest;

namespace {

uint32_t loopback() {
  uint32_t addr = 0;
  plat::parse_ipv4("127.0.0.1", &addr);
  return addr;
}
uint16_t net_port(uint16_t port) {
  const uint8_t b[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t out;
  std::memcpy(&out, b, 2);
  return out;
}

class SocketIo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ptel::load_traffic_key(key)); }
  void TearDown() override {
    if (sock != plat::invalid_socket) plat::close_socket(sock);
  }
  void open_to_peer() {
    peer.start();
    sock = plat::tcp_socket();
    ASSERT_EQ(plat::connect_within(sock, loopback(), net_port(peer.port()), -1), 0);
  }
  std::vector<std::string> done() {
    plat::close_socket(sock);
    sock = plat::invalid_socket;
    return peer.finish();
  }

  kivtest::WaitRecorder waits;
  kivtest::ScriptedPeer peer;
  plat::Socket sock = plat::invalid_socket;
  uint8_t key[ptel::traffic_key_size];
};

}  // namespace

TEST_F(SocketIo, PeerClosingMidHeaderGivesTheBytesSoFar) {
  peer.accept().send({1, 2, 3}).close();
  open_to_peer();
  uint8_t header[8] = {};
  EXPECT_EQ(ptel::readn(sock, header, 8, -1, nullptr), 3);
  EXPECT_EQ(header[2], 3);
  EXPECT_EQ(ptel::readn(sock, header, 0, -1, nullptr), 0);
  EXPECT_TRUE(done().empty());
}

// Every wait for more bytes has the limit: one that runs out ends the read.
TEST_F(SocketIo, ReadnStopsWhereTheBytesStopComing) {
  peer.accept().send({1, 2, 3}).expect({9});
  open_to_peer();
  uint8_t header[8] = {};
  waits.set_cap(50);
  EXPECT_EQ(ptel::readn(sock, header, 8, 3000, nullptr), ptel::read_timed_out);
  uint8_t one = 9;
  ASSERT_EQ(ptel::writen(sock, nullptr, &one, 1, 0), 1);
  EXPECT_TRUE(done().empty());
}

TEST_F(SocketIo, WritenEnciphersAfterTheSkipAndRepeatsIdentically) {
  const Bytes header = be32(4) + be32(5), payload = kivtest::text("hello");
  peer.accept().expect(header + enc(payload), "first").expect(header + enc(payload), "second");
  peer.expect(header + payload, "plain");
  open_to_peer();
  for (int round = 0; round < 2; ++round) {
    Bytes buf = header + payload;
    ASSERT_EQ(ptel::writen(sock, key, buf.data(), 13, 8), 13);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), header);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), enc(payload)) << "enciphered in place";
  }
  Bytes plain = header + payload;
  ASSERT_EQ(ptel::writen(sock, nullptr, plain.data(), 13, 8), 13);
  EXPECT_EQ(plain, header + payload);
  EXPECT_EQ(ptel::writen(sock, nullptr, plain.data(), 0, 8), 0);
  std::vector<std::string> problems = done();
  EXPECT_TRUE(problems.empty()) << join(problems);
}

TEST_F(SocketIo, ConnectWithoutAndWithLimit) {
  peer.accept().expect({7}).accept().expect({8});
  peer.start();
  plat::Socket s = plat::tcp_socket();
  ASSERT_EQ(plat::connect_within(s, loopback(), net_port(peer.port()), -1), 0);
  uint8_t b = 7;
  EXPECT_EQ(ptel::writen(s, nullptr, &b, 1, 0), 1);
  plat::close_socket(s);

  waits.set_cap(2000);
  s = plat::tcp_socket();
  ASSERT_EQ(plat::connect_within(s, loopback(), net_port(peer.port()), 5000), 0);
#ifndef _WIN32
  EXPECT_EQ(fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK, 0) << "blocking again";
#endif
  b = 8;
  EXPECT_EQ(ptel::writen(s, nullptr, &b, 1, 0), 1);
  plat::close_socket(s);
  std::vector<std::string> problems = peer.finish();
  EXPECT_TRUE(problems.empty()) << join(problems);
}

// A bounded connect ends with the reason: refused, or out of time.
TEST_F(SocketIo, RefusedConnectSaysSo) {
  uint16_t port = kivtest::dead_port();
  waits.set_cap(2000);  // long enough for the refusal to arrive
  plat::Socket s = plat::tcp_socket();
  EXPECT_EQ(plat::connect_within(s, loopback(), net_port(port), 5000), -1);
  EXPECT_NE(plat::socket_error(), plat::sock_timed_out);
  EXPECT_NE(plat::socket_error(), 0);
  plat::close_socket(s);
}

TEST_F(SocketIo, UnansweredConnectTimesOut) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a listener whose full backlog leaves handshakes unanswered; "
                  "Windows answers them with a reset";
#else
  kivtest::UnansweredListener listener;
  waits.set_cap(100);
  waits.clear();
  plat::Socket s = plat::tcp_socket();
  EXPECT_EQ(plat::connect_within(s, loopback(), net_port(listener.port()), 5000), -1);
  EXPECT_EQ(plat::socket_error(), plat::sock_timed_out);
  EXPECT_EQ(waits.waits(), std::vector<int>{5000});
  plat::close_socket(s);
#endif
}
