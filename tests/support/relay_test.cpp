// The relay's count of round trips: what a client waited for, whatever the
// chunks, and its delay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "relay.h"

namespace {

// Echoes every connection's bytes, one connection after another.
class EchoServer {
 public:
  EchoServer() {
    listener_ = kivtest::listen_loopback(&port_);
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(fd)) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
          if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A client's script: per connection, batches of requests; a batch's
// requests are sent one write each, then all their answers are read.
using Batch = std::vector<std::string>;
using Connection = std::vector<Batch>;

void play(uint16_t port, const std::vector<Connection> &script) {
  for (const Connection &connection : script) {
    int fd = kivtest::connect_loopback(port);
    ASSERT_GE(fd, 0);
    for (const Batch &batch : connection) {
      std::size_t expected = 0;
      for (const std::string &request : batch) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        expected += request.size();
      }
      std::string answers(expected, '\0');
      ASSERT_TRUE(kivtest::recv_all(fd, answers.data(), expected));
    }
    ::close(fd);
  }
}

TEST(Relay, CountsTheWaitsOfItsClients) {
  struct Case {
    const char *what;
    std::vector<Connection> script;
    int round_trips, connects;
    uint64_t bytes;
  } cases[] = {
      {"a connect alone", {{}}, 1, 1, 0},
      {"three requests, each awaited", {{{"a"}, {"bb"}, {"ccc"}}}, 4, 1, 6},
      {"five requests sent together", {{{"1", "2", "3", "4", "5"}}}, 2, 1, 5},
      {"a window of two, then one more", {{{"ab", "cd"}, {"e"}}}, 3, 1, 5},
      {"two connections one after the other", {{{"x"}}, {{"y"}, {"z"}}}, 5, 2, 3},
      {"a request of 200 KB in many chunks", {{{std::string(200000, 'q')}}}, 2, 1, 200000},
  };
  EchoServer echo;
  kivtest::Relay relay(echo.port());
  relay.set_delay_us(2000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int run = 0; run < 2; ++run) {
      relay.reset_traffic();
      ASSERT_NO_FATAL_FAILURE(play(relay.port(), c.script));
      // What the script left on the way (its closes) arrives first.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const kivtest::Relay::Traffic t = relay.traffic();
      EXPECT_EQ(t.round_trips, c.round_trips);
      EXPECT_EQ(t.connects, c.connects);
      EXPECT_EQ(t.client_bytes, c.bytes);
      EXPECT_EQ(t.server_bytes, c.bytes);
    }
  }
}

// Two routes, one link: a chain that passes from one server to the other
// is counted whole.
TEST(Relay, RoutesShareOneCount) {
  EchoServer first, second;
  kivtest::Relay relay(first.port());
  const uint16_t other = relay.add_route(second.port());
  relay.set_delay_us(2000);
  relay.reset_traffic();
  int a = kivtest::connect_loopback(relay.port());
  ASSERT_GE(a, 0);
  char byte = 0;
  ASSERT_EQ(::send(a, "1", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(kivtest::recv_all(a, &byte, 1));
  ASSERT_NO_FATAL_FAILURE(play(other, {{{"2"}}}));
  ASSERT_EQ(::send(a, "3", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(kivtest::recv_all(a, &byte, 1));
  ::close(a);
  EXPECT_EQ(relay.traffic().round_trips, 5);
  EXPECT_EQ(relay.traffic().connects, 2);
}

// Nothing passes before its time: a connect and one exchange wait for two
// round trips at least, the handshake's and the exchange's.
TEST(Relay, HoldsTheHandshakeAndEveryChunk) {
  EchoServer echo;
  kivtest::Relay relay(echo.port());
  relay.set_delay_us(5000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(play(relay.port(), {{{"ping"}}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
