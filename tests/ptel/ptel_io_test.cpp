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

bool fresh_cipher() {
  pTel_state &st = pT_state();
  ptel::Rc4 fresh;
  ptel::rc4_init(fresh, pT_current().key);
  return std::memcmp(fresh.s, st.cipher.s, sizeof fresh.s) == 0 && st.cipher.i == 0 && st.cipher.j == 0;
}

class SocketIo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(crypt_load_key(), 0); }
  void TearDown() override {
    if (sock != plat::invalid_socket) plat::close_socket(sock);
  }
  void open_to_peer() {
    peer.start();
    sock = plat::tcp_socket();
    ASSERT_EQ(connect_timeout(sock, loopback(), net_port(peer.port()), 0), 0);
  }
  std::vector<std::string> done() {
    plat::close_socket(sock);
    sock = plat::invalid_socket;
    return peer.finish();
  }

  kivtest::WaitRecorder waits;
  kivtest::ScriptedPeer peer;
  plat::Socket sock = plat::invalid_socket;
};

}  // namespace

TEST_F(SocketIo, ReadnRekeysAlsoForNothing) {
  uint8_t scratch[5] = {};
  crypt_init();
  crypt_apply(scratch, 5);
  ASSERT_FALSE(fresh_cipher());
  EXPECT_EQ(readn(plat::invalid_socket, 0, scratch, 0), 0);
  EXPECT_FALSE(fresh_cipher()) << "no re-key without the flag";
  EXPECT_EQ(readn(plat::invalid_socket, 1, scratch, 0), 0);
  EXPECT_TRUE(fresh_cipher());
  EXPECT_EQ(readn(plat::invalid_socket, 1, scratch, -4), 0);
  crypt_apply(scratch, 0);
  crypt_apply(scratch, -1);
  EXPECT_TRUE(fresh_cipher()) << "a count of 0 or less uses no keystream";
}

TEST_F(SocketIo, PeerClosingMidHeaderGivesTheBytesSoFar) {
  peer.accept().send({1, 2, 3}).close();
  open_to_peer();
  uint8_t header[8] = {};
  EXPECT_EQ(readn(sock, 1, header, 8), 3);
  EXPECT_EQ(header[2], 3);
  EXPECT_TRUE(done().empty());
}

TEST_F(SocketIo, HeaderInClearDataDeciphered) {
  const Bytes data = kivtest::text("block of data");
  peer.accept().send(answer(13) + enc(data));
  open_to_peer();
  uint8_t header[8], body[13];
  ASSERT_EQ(readn(sock, 1, header, 8), 8);
  EXPECT_EQ(Bytes(header, header + 8), answer(13)) << "the header is never deciphered";
  ASSERT_EQ(readn_data(sock, 1, body, 13), 13);
  EXPECT_EQ(Bytes(body, body + 13), data);
  EXPECT_TRUE(done().empty());
}

TEST_F(SocketIo, ShortDataIsDecipheredAsFarAsItCame) {
  const Bytes data = kivtest::text("abcdef");
  peer.accept().send(enc(data)).close();
  open_to_peer();
  uint8_t body[10] = {};
  crypt_init();
  EXPECT_EQ(readn_data(sock, 1, body, 10), 6);
  EXPECT_EQ(Bytes(body, body + 6), data);
  EXPECT_TRUE(done().empty());
}

TEST_F(SocketIo, WritenEnciphersAfterTheSkipAndRepeatsIdentically) {
  const Bytes header = be32(4) + be32(5), payload = kivtest::text("hello");
  peer.accept().expect(header + enc(payload), "first").expect(header + enc(payload), "second");
  peer.expect(header + payload, "plain");
  open_to_peer();
  for (int round = 0; round < 2; ++round) {
    Bytes buf = header + payload;
    ASSERT_EQ(writen(sock, 1, buf.data(), 13, 8), 13);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), header);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), enc(payload)) << "enciphered in place";
  }
  Bytes plain = header + payload;
  ASSERT_EQ(writen(sock, 0, plain.data(), 13, 8), 13);
  EXPECT_EQ(plain, header + payload);
  EXPECT_EQ(writen(sock, 0, plain.data(), 0, 8), 0);
  std::vector<std::string> problems = done();
  EXPECT_TRUE(problems.empty()) << join(problems);
}

TEST_F(SocketIo, WaitReadable) {
  peer.accept().expect({1}).send({9});
  open_to_peer();
  EXPECT_EQ(wait_readable(sock, 3), 0) << "nothing sent yet";
  uint8_t one = 1;
  ASSERT_EQ(writen(sock, 0, &one, 1, 0), 1);
  EXPECT_GT(wait_readable(sock, 3), 0);
  EXPECT_EQ(waits.waits(), (std::vector<int>{3000, 3000}));
  EXPECT_TRUE(done().empty());
}

TEST_F(SocketIo, ConnectWithoutAndWithLimit) {
  peer.accept().expect({7}).accept().expect({8});
  peer.start();
  plat::Socket s = plat::tcp_socket();
  EXPECT_EQ(connect_timeout(s, loopback(), net_port(peer.port()), -1), -1) << "a negative limit";
  EXPECT_EQ(peer.connections(), 0);
  ASSERT_EQ(connect_timeout(s, loopback(), net_port(peer.port()), 0), 0);
  uint8_t b = 7;
  EXPECT_EQ(writen(s, 0, &b, 1, 0), 1);
  plat::close_socket(s);

  waits.set_cap(2000);
  s = plat::tcp_socket();
  ASSERT_EQ(connect_timeout(s, loopback(), net_port(peer.port()), 5), 0);
#ifndef _WIN32
  EXPECT_EQ(fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK, 0) << "blocking again";
#endif
  b = 8;
  EXPECT_EQ(writen(s, 0, &b, 1, 0), 1);
  plat::close_socket(s);
  std::vector<std::string> problems = peer.finish();
  EXPECT_TRUE(problems.empty()) << join(problems);
}

TEST_F(SocketIo, RefusedConnectIsATimeOutNeverAConnection) {
  uint16_t port = kivtest::dead_port();
  waits.set_cap(2000);  // long enough for the refusal to arrive
  plat::Socket s = plat::tcp_socket();
  EXPECT_EQ(connect_timeout(s, loopback(), net_port(port), 5), -1);
  EXPECT_EQ(plat::socket_error(), plat::sock_timed_out);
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
  EXPECT_EQ(connect_timeout(s, loopback(), net_port(listener.port()), 5), -1);
  EXPECT_EQ(plat::socket_error(), plat::sock_timed_out);
  EXPECT_EQ(waits.waits(), std::vector<int>{5000});
  plat::close_socket(s);
#endif
}
