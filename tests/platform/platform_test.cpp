// The platform layer on the system it was built for: Win32 under Wine, POSIX
// natively. The listener side of the socket tests uses the system directly so
// that only the client side, the library's view, goes through the layer.
#include "platform/hooks.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock.h>
using native_socket = SOCKET;
using socklen = int;
constexpr char kSeparator = '\\';
constexpr int kRefused = WSAECONNREFUSED;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using native_socket = int;
using socklen = socklen_t;
constexpr char kSeparator = '/';
constexpr int kRefused = ECONNREFUSED;
#define closesocket close
#endif

#include "ports.h"

using namespace kiv;

namespace {

constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network order

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = kLoopback;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
          ::listen(fd_, 4) == 0;
    socklen len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = sa.sin_port;
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ != native_socket(-1)) ::closesocket(fd_);
    fd_ = native_socket(-1);
  }
  native_socket accept() { return ::accept(fd_, nullptr, nullptr); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  native_socket fd_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

class PlatformSockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(plat::sockets_startup(), 0); }
  void TearDown() override {
    if (client_ != plat::invalid_socket) plat::close_socket(client_);
    plat::sockets_cleanup();
  }
  // Starts a non-blocking connect and waits until the system decides it.
  int connect_and_wait(uint16_t port, plat::Ready *ready) {
    client_ = plat::tcp_socket();
    if (client_ == plat::invalid_socket) return -1;
    EXPECT_EQ(plat::set_nonblocking(client_, true), 0);
    if (plat::connect_ipv4(client_, kLoopback, port) != 0) {
      EXPECT_EQ(plat::socket_error(), plat::sock_in_progress);
    }
    *ready = plat::Ready{false, true, true};
    return plat::select_one(client_, ready, 5000);
  }
  plat::Socket client_ = plat::invalid_socket;
};

TEST_F(PlatformSockets, NonBlockingConnectThenBlockingTransfer) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  plat::Ready ready;
  ASSERT_GT(connect_and_wait(listener.port(), &ready), 0);
  EXPECT_TRUE(ready.write);
  EXPECT_FALSE(ready.except);
  EXPECT_EQ(plat::pending_error(client_), 0);
  native_socket peer = listener.accept();

  // Nothing to read yet: a non-blocking receive reports would-block.
  char buf[16];
  EXPECT_EQ(plat::recv_bytes(client_, buf, sizeof buf), -1);
  EXPECT_EQ(plat::socket_error(), plat::sock_would_block);

  ASSERT_EQ(plat::set_nonblocking(client_, false), 0);
  ASSERT_EQ(plat::set_nodelay(client_, true), 0);
  EXPECT_EQ(plat::send_bytes(client_, "ping", 4), 4);
  char got[4];
  EXPECT_EQ(::recv(peer, got, 4, 0), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  EXPECT_EQ(::send(peer, "pong", 4, 0), 4);
  ready = plat::Ready{true, false, false};
  EXPECT_GT(plat::select_one(client_, &ready, 5000), 0);
  EXPECT_TRUE(ready.read);
  EXPECT_EQ(plat::recv_bytes(client_, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");

  // An orderly close by the peer reads as 0 bytes.
  ::closesocket(peer);
  EXPECT_EQ(plat::recv_bytes(client_, buf, sizeof buf), 0);
  EXPECT_EQ(plat::shutdown_socket(client_), 0);
}

// A scattered receive fills its parts in order, skipping empty ones, takes
// what has arrived without waiting for the rest, and reads an orderly close
// as 0 bytes.
TEST_F(PlatformSockets, ScatteredReceiveFillsThePartsInOrder) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  client_ = plat::tcp_socket();
  ASSERT_NE(client_, plat::invalid_socket);
  ASSERT_EQ(plat::connect_ipv4(client_, kLoopback, listener.port()), 0);
  native_socket peer = listener.accept();

  ASSERT_EQ(::send(peer, "abcdefg", 7, 0), 7);
  plat::Ready ready{true, false, false};
  ASSERT_GT(plat::select_one(client_, &ready, 5000), 0);
  char first[2], second[3], third[10] = {};
  const plat::RecvPart parts[] = {{first, 2}, {third, 0}, {second, 3}, {third, sizeof third}};
  EXPECT_EQ(plat::recv_parts(client_, parts, 4), 7);
  EXPECT_EQ(std::string(first, 2), "ab");
  EXPECT_EQ(std::string(second, 3), "cde");
  EXPECT_EQ(std::string(third), "fg");

  // The next receive goes on where the last one stopped inside a part.
  ASSERT_EQ(::send(peer, "xyz", 3, 0), 3);
  ASSERT_GT(plat::select_one(client_, &ready, 5000), 0);
  char rest[5] = {};
  const plat::RecvPart more[] = {{rest, 2}, {rest + 2, 2}};
  EXPECT_EQ(plat::recv_parts(client_, more, 2), 3);
  EXPECT_EQ(std::string(rest), "xyz");

  ::closesocket(peer);
  EXPECT_EQ(plat::recv_parts(client_, more, 2), 0);
}

TEST_F(PlatformSockets, RefusedConnectIsReportedBySelect) {
  const uint16_t port = htons(kivtest::dead_port());
  plat::Ready ready;
  ASSERT_GT(connect_and_wait(port, &ready), 0);
  // Windows Sockets reports the failure in the exception set, POSIX as
  // writable with a pending error; either way the error is "refused".
  EXPECT_TRUE(ready.except || ready.write);
  EXPECT_EQ(plat::pending_error(client_), kRefused);
}

int g_asked_wait = -2;
int record_and_skip_wait(int milliseconds) {
  g_asked_wait = milliseconds;
  return 0;
}

TEST_F(PlatformSockets, SelectTimesOutThroughTheWaitHook) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  plat::Ready ready;
  ASSERT_GT(connect_and_wait(listener.port(), &ready), 0);
  plat::WaitHook previous = plat::set_wait_hook(record_and_skip_wait);
  ready = plat::Ready{true, false, true};
  int r = plat::select_one(client_, &ready, 60000);
  plat::set_wait_hook(previous);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g_asked_wait, 60000);
  EXPECT_FALSE(ready.read || ready.write || ready.except);
}

int g_wait_cap = 0;
std::vector<int> g_waits_asked;
int record_and_cap_wait(int milliseconds) {
  g_waits_asked.push_back(milliseconds);
  return milliseconds < 0 || milliseconds > g_wait_cap ? g_wait_cap : milliseconds;
}

// A receive with a time limit: a limit that runs out, whether the wait hook
// skips the wait or lets 20 ms pass for real, what has come, and the peer's
// close. Where the system bounded the receive, the limit stays on the socket
// for its plain receives.
TEST_F(PlatformSockets, ReceiveWithinATimeLimit) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  plat::Ready ready;
  ASSERT_GT(connect_and_wait(listener.port(), &ready), 0);
  ASSERT_EQ(plat::set_nonblocking(client_, false), 0);
  native_socket peer = listener.accept();
  plat::ReceiveState limit{};
  plat::WaitHook previous = plat::set_wait_hook(record_and_cap_wait);
  char buf[16];
  for (int cap : {0, 20}) {
    SCOPED_TRACE(cap);
    g_wait_cap = cap;
    g_waits_asked.clear();
    EXPECT_EQ(plat::recv_within(client_, buf, sizeof buf, 60000, &limit), plat::recv_timed_out);
    EXPECT_EQ(g_waits_asked, std::vector<int>{60000});
  }
#ifndef _WIN32
  EXPECT_EQ(limit.limit_ms, 20);
  EXPECT_EQ(plat::recv_bytes(client_, buf, sizeof buf), -1);
  EXPECT_EQ(plat::socket_error(), plat::sock_would_block);
  // A look takes only what has come, and leaves the limit as it was.
  EXPECT_EQ(plat::recv_within(client_, buf, sizeof buf, 0, &limit), plat::recv_timed_out);
  EXPECT_EQ(limit.limit_ms, 20);
#endif
  g_wait_cap = 5000;
  EXPECT_EQ(::send(peer, "pong", 4, 0), 4);
  EXPECT_EQ(plat::recv_within(client_, buf, sizeof buf, 5000, &limit), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  EXPECT_EQ(::send(peer, "ab", 2, 0), 2);
  EXPECT_EQ(plat::recv_within(client_, buf, sizeof buf, -1, &limit), 2);
  ::closesocket(peer);
  EXPECT_EQ(plat::recv_within(client_, buf, sizeof buf, 5000, &limit), 0);
  plat::set_wait_hook(previous);
}

// A process with many open files hands out descriptors that select cannot
// watch; the waits must still work on them.
TEST_F(PlatformSockets, WaitsWorkOnDescriptorsBeyondSelectsRange) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows Sockets select takes socket handles, not descriptor numbers: "
                  "there is no range to exceed";
#else
  Listener listener;
  ASSERT_TRUE(listener.ok());
  plat::Ready ready;
  ASSERT_GT(connect_and_wait(listener.port(), &ready), 0);
  native_socket peer = listener.accept();
  const int high = FD_SETSIZE + 100;
  if (::dup2(static_cast<int>(client_), high) != high) GTEST_SKIP() << "descriptor limit too low";
  plat::close_socket(client_);
  client_ = high;

  ready = plat::Ready{true, false, false};
  EXPECT_EQ(plat::select_one(client_, &ready, 0), 0) << "nothing to read yet";
  ready = plat::Ready{false, true, false};
  EXPECT_EQ(plat::select_one(client_, &ready, 0), 1);
  EXPECT_TRUE(ready.write);
  EXPECT_EQ(::send(peer, "x", 1, 0), 1);
  ready = plat::Ready{true, false, true};
  EXPECT_EQ(plat::select_one(client_, &ready, 5000), 1);
  EXPECT_TRUE(ready.read);
  EXPECT_FALSE(ready.except);
  ::closesocket(peer);
#endif
}

TEST_F(PlatformSockets, SocketErrorRoundTrip) {
  plat::set_socket_error(plat::sock_timed_out);
  EXPECT_EQ(plat::socket_error(), plat::sock_timed_out);
  plat::set_socket_error(0);
  EXPECT_EQ(plat::socket_error(), 0);
}

// The system's own lookup, which the test programs' network hook stands in
// for everywhere else; a dotted address is answered without asking a
// resolver.
TEST_F(PlatformSockets, SystemLookupTakesADottedAddress) {
  uint32_t addr = 0;
  ASSERT_TRUE(plat::resolve_ipv4_system("127.0.0.1", &addr));
  EXPECT_EQ(addr, kLoopback);
}

// A network hook answers lookups and connects in place of the system, and
// removing it brings the system back.
TEST_F(PlatformSockets, NetworkHookStandsInForLookupAndConnect) {
  static const char *asked_name = nullptr;
  static uint16_t asked_port = 0;
  static const plat::NetworkHook hook{
      [](const char *name, uint32_t *addr) {
        asked_name = name;
        *addr = 0x04030201;
        return true;
      },
      [](plat::Socket, uint32_t, uint16_t port) {
        asked_port = port;
        return -1;
      }};
  const plat::NetworkHook *previous = plat::set_network_hook(&hook);
  uint32_t addr = 0;
  bool resolved = plat::resolve_ipv4("kivconf-no-such-host.invalid", &addr);
  int connected = plat::connect_ipv4(client_, kLoopback, 4711);
  plat::set_network_hook(previous);
  EXPECT_TRUE(resolved);
  EXPECT_EQ(addr, 0x04030201u);
  EXPECT_STREQ(asked_name, "kivconf-no-such-host.invalid");
  EXPECT_EQ(connected, -1);
  EXPECT_EQ(asked_port, 4711);
  EXPECT_EQ(plat::network_hook(), previous);
  EXPECT_TRUE(plat::resolve_ipv4("localhost", &addr));
  EXPECT_EQ(addr, kLoopback);
}

// Without a hook, "localhost" in any case is the loopback address, answered
// without asking a resolver.
TEST_F(PlatformSockets, LocalhostIsLoopbackWithoutAResolver) {
  const plat::NetworkHook *previous = plat::set_network_hook(nullptr);
  uint32_t lower = 0, mixed = 0;
  bool lower_ok = plat::resolve_ipv4("localhost", &lower);
  bool mixed_ok = plat::resolve_ipv4("LocalHost", &mixed);
  plat::set_network_hook(previous);
  EXPECT_TRUE(lower_ok);
  EXPECT_TRUE(mixed_ok);
  EXPECT_EQ(lower, kLoopback);
  EXPECT_EQ(mixed, kLoopback);
}

TEST_F(PlatformSockets, UnknownServiceHasNoPort) {
  uint16_t port = 1;
  EXPECT_FALSE(plat::service_port("kivconf-no-such-service", &port));
  EXPECT_EQ(port, 1);
}

TEST(PlatformAddress, DottedQuadsParse) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t addr;
  } cases[] = {
      {"127.0.0.1", true, kLoopback},
      {"10.1.2.3", true, 0x0302010a},
      {"255.255.255.255", true, 0xffffffff},
      {"0.0.0.0", true, 0},
      {"host.example", false, 0},
      {"1.2.3.4.5", false, 0},
      {"256.1.1.1", false, 0},
  };
  for (const Case &c : cases) {
    uint32_t addr = 0xdeadbeef;
    EXPECT_EQ(plat::parse_ipv4(c.text, &addr), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(addr, c.addr) << c.text;
    }
  }
}

uint32_t g_slept = 0;
void record_sleep(uint32_t milliseconds) { g_slept += milliseconds; }

TEST(PlatformTime, SleepGoesThroughTheHook) {
  g_slept = 0;
  plat::SleepHook previous = plat::set_sleep_hook(record_sleep);
  uint64_t start = plat::monotonic_ms();
  plat::sleep_ms(3000);
  plat::sleep_ms(2000);
  plat::set_sleep_hook(previous);
  EXPECT_EQ(g_slept, 5000u);
  EXPECT_LT(plat::monotonic_ms() - start, 2000u);
}

TEST(PlatformSystem, DirectoriesAndFiles) {
  EXPECT_TRUE(plat::is_directory(KIV_SOURCE_DIR));
  EXPECT_FALSE(plat::is_directory(KIV_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_FALSE(plat::is_directory(KIV_SOURCE_DIR "/no-such-entry"));
}

TEST(PlatformSystem, CurrentAndTemporaryDirectory) {
  char buf[512];
  ASSERT_TRUE(plat::current_dir(buf, sizeof buf));
  EXPECT_TRUE(plat::is_directory(buf)) << buf;
  std::size_t n = std::strlen(buf);
  char small[4] = "xyz";
  EXPECT_FALSE(plat::current_dir(small, n));  // no room for the zero byte
  EXPECT_STREQ(small, "");

  ASSERT_TRUE(plat::temp_dir(buf, sizeof buf));
  n = std::strlen(buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buf[n - 1], kSeparator) << buf;
  EXPECT_TRUE(plat::is_directory(buf)) << buf;
  std::strcpy(small, "xyz");
  EXPECT_FALSE(plat::temp_dir(small, 2));
  EXPECT_STREQ(small, "");
}

TEST(PlatformSystem, UserAndHostNames) {
  char buf[256];
  ASSERT_TRUE(plat::user_name(buf, sizeof buf));
  EXPECT_GT(std::strlen(buf), 0u);
  ASSERT_TRUE(plat::host_name(buf, sizeof buf));
  EXPECT_GT(std::strlen(buf), 0u);
  char tiny[1] = {'x'};
  EXPECT_FALSE(plat::user_name(tiny, sizeof tiny));
  EXPECT_EQ(tiny[0], '\0');
  tiny[0] = 'x';
  EXPECT_FALSE(plat::host_name(tiny, sizeof tiny));
  EXPECT_EQ(tiny[0], '\0');
}

TEST(PlatformSystem, VersionIsThatOfAnNtSystem) {
  plat::OsVersion v{};
  ASSERT_TRUE(plat::os_version(&v));
  EXPECT_GT(v.major, 0u);
  EXPECT_EQ(v.platform_id, 2u);
}

}  // namespace
