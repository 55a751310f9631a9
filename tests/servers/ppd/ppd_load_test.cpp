// ppd-server under clients that ask for a large section and never read it,
// on 127.0.0.1 and bounded in time, with the server's address space capped:
// it stays up, its threads stay within --max-clients and its memory within
// the bound that docs/security.md states, and a good client is served
// throughout. Then a thread that cannot start refuses only its client.
//
// The flood's rate, length and file size and the server's --max-clients
// come from KIV_PPD_LOAD_RATE (connections a second, default 20),
// KIV_PPD_LOAD_SECONDS (default 4), KIV_PPD_LOAD_MIB (default 24) and
// KIV_PPD_LOAD_CLIENTS (default 8); sanitizer builds default to a thinner
// flood of replies just larger than the socket buffers, within the slots.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ppd_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Shadow memory takes terabytes of address space, and quarantine inflates
// the resident memory: neither the cap nor the memory bound applies.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Beside the sessions: the accept loop, and a thread that has been joined
// but is not yet gone from /proc.
constexpr int kFewThreads = 3;
constexpr long kMiB = 1024 * 1024;
constexpr rlim_t kAddressSpaceCap = 1536 * kMiB;

long setting(const char *name, long fallback) {
  const char *text = std::getenv(name);
  long value = text ? std::atol(text) : 0;
  return value > 0 ? value : fallback;
}

// A field of /proc/PID/status in KiB, -1 when the process is gone.
long status_kib(int pid, const char *field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

int thread_count(int pid) {
  DIR *dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return -1;
  int n = 0;
  while (dirent *entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

bool cap_address_space(int pid, rlim_t bytes) {
  rlimit limit{bytes, bytes};
  rlimit old{};
  if (::prlimit(pid, RLIMIT_AS, nullptr, &old) != 0) return false;
  limit.rlim_max = old.rlim_max;
  return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// A connection whose receive buffer is small, so that the server's send
// soon waits; -1 when the connect fails within two seconds.
int connect_small(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval limit{2, 0};  // bounds the connect too
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed or reset the connection, without reading
// what arrived: these clients never read.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A root with a large section and a small file.
class LoadRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ppd-load-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    std::ofstream(root_ + "/small.ppd") << "[Hosts]\na=1\n";
  }
  void TearDown() override {
    std::remove((root_ + "/small.ppd").c_str());
    std::remove((root_ + "/large.ppd").c_str());
    ::rmdir(root_.c_str());
  }
  // The large section's reply: about bytes bytes of lines.
  void write_large(long bytes) {
    std::ofstream out(root_ + "/large.ppd");
    out << "[Big]\n";
    const std::string value(100, 'v');
    for (long i = 0, size = 0; size < bytes; ++i) {
      std::string line = "key" + std::to_string(i) + "=" + value + "\n";
      out << line;
      size += static_cast<long>(line.size());
    }
  }
  std::string root_;
};

TEST_F(LoadRoot, ClientsThatNeverReadAreBoundedAndGoodClientsServed) {
  // A sanitizer's allocator copies at every growth of a reply's text, so
  // each large reply costs it seconds, and a client admitted by dropping
  // one would wait that long: its flood is thinner and fits the slots.
  // Dropping to admit is then left to the server's own tests.
  const long rate = setting("KIV_PPD_LOAD_RATE", kSanitized ? 1 : 20);
  const long seconds = setting("KIV_PPD_LOAD_SECONDS", 4);
  // A reply the buffers could take would go out whole, and its client
  // would count as one that had a reply.
  const long least_mib = static_cast<long>(ppdtest::largest_send_buffer()) / kMiB + 2;
  const long reply_bytes = setting("KIV_PPD_LOAD_MIB", kSanitized ? least_mib : std::max(24L, least_mib)) * kMiB;
  const int slots = static_cast<int>(setting("KIV_PPD_LOAD_CLIENTS", kSanitized ? 2 + rate * seconds : 8));
  write_large(reply_bytes);
  ppdtest::ServerProcess server(root_, {}, {"--max-clients", std::to_string(slots)});
  ASSERT_TRUE(server.running());
  const int pid = server.pid();
  if (!kSanitized) {
    ASSERT_TRUE(cap_address_space(pid, kAddressSpaceCap)) << std::strerror(errno);
  }
  const std::vector<std::string> good_request = {"GETSECTION", "#NUL#", "small.ppd", "Hosts"};
  const std::vector<std::string> good_reply = {"0", "a=1", "#END#"};
  ASSERT_EQ(ppdtest::fetch(server.port(), good_request), good_reply);

  std::atomic<bool> flooding{true};
  std::atomic<int> max_threads{0}, connections{0};
  std::thread sampler([&] {
    while (flooding) {
      max_threads = std::max(max_threads.load(), thread_count(pid));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::atomic<int> good{0}, attempts{0};
  std::atomic<long> slowest_ms{0};
  std::thread good_client([&] {
    while (flooding) {
      auto start = Clock::now();
      ++attempts;
      if (ppdtest::fetch(server.port(), good_request) == good_reply) ++good;
      long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      slowest_ms = std::max(slowest_ms.load(), ms);
      std::this_thread::sleep_for(100ms);
    }
  });

  const std::string request = ppdtest::frame({"GETSECTION", "#NUL#", "large.ppd", "Big"});
  std::vector<int> held;
  const auto start = Clock::now();
  for (long n = 0; n < rate * seconds; ++n) {
    std::this_thread::sleep_until(start + n * 1000ms / rate);
    if (::kill(pid, 0) != 0) break;  // the server is gone
    int fd = connect_small(server.port());
    if (fd < 0) continue;
    ppdtest::send_all(fd, request);
    held.push_back(fd);
    ++connections;
    std::erase_if(held, [](int fd) { return closed_by_server(fd) && ::close(fd) == 0; });
  }
  flooding = false;
  sampler.join();
  good_client.join();

  const long peak_kib = status_kib(pid, "VmHWM:");
  const long peak_vm_kib = status_kib(pid, "VmPeak:");
  EXPECT_EQ(ppdtest::fetch(server.port(), good_request), good_reply) << "still serving after the flood";
  for (int fd : held) ::close(fd);
  EXPECT_EQ(server.stop(), 0) << "the server did not live through the flood";

  // Each session holds at most one reply and what it keeps of small files.
  const long bound_kib = (32 * kMiB + slots * (reply_bytes + 8 * kMiB)) / 1024;
  std::printf("%ld connections/s for %ld s, %d made, replies of %ld MiB, --max-clients %d: at most %d threads, "
              "peak RSS %ld KiB (bound %ld KiB), peak address space %ld KiB, good fetches %d of %d, slowest %ld ms\n",
              rate, seconds, connections.load(), reply_bytes / kMiB, slots, max_threads.load(), peak_kib, bound_kib,
              peak_vm_kib, good.load(), attempts.load(), slowest_ms.load());
  RecordProperty("server_peak_rss_kib", static_cast<int>(peak_kib));
  RecordProperty("server_max_threads", max_threads.load());
  EXPECT_GE(connections, rate * seconds / 2) << "the flood did not reach the server";
  EXPECT_LE(max_threads, slots + kFewThreads);
  if (!kSanitized) {
    EXPECT_LE(peak_kib, bound_kib);
  }
  const std::string log = server.log();
  EXPECT_EQ(good, attempts) << log.substr(0, 4000);
  EXPECT_GT(attempts, 0);

  EXPECT_EQ(count(log, "write_socket"), 0u) << log.substr(0, 2000);
  EXPECT_EQ(count(log, "cannot start its session"), 0u) << "the cap was too tight for the bounded server";
  // A line for the request, and one for the drop of each that did not end by itself.
  EXPECT_LE(count(log, "\n"), static_cast<std::size_t>(3 * connections + 4 * attempts + 10));
  EXPECT_GT(count(log, "not delivered: the client was dropped"), 0u);
}

// With no room for another thread's stack, the next clients are refused, each
// with one log line, and the server goes on to serve once there is room.
TEST_F(LoadRoot, AThreadThatCannotStartRefusesOnlyItsClient) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime cannot live under a tight address-space cap";
  // The server inherits this limit, which sizes its threads' stacks.
  rlimit stack{};
  ::getrlimit(RLIMIT_STACK, &stack);
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < 4 * kMiB)
    GTEST_SKIP() << "thread stacks of " << stack.rlim_cur << " bytes fit into the room the cap leaves";
  ppdtest::ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  const int pid = server.pid();
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &before), 0);
  // No thread has run yet, so none has left a stack for reuse: a new one
  // needs more address space than the 2 MiB the cap leaves.
  const long size_kib = status_kib(pid, "VmSize:");
  ASSERT_GT(size_kib, 0);
  ASSERT_TRUE(cap_address_space(pid, static_cast<rlim_t>(size_kib) * 1024 + 2 * kMiB));
  const std::vector<std::string> request = {"GETSECTION", "#NUL#", "small.ppd", "Hosts"};
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(ppdtest::fetch(server.port(), request).empty()) << "client " << i;
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &before, nullptr), 0);
  EXPECT_EQ(ppdtest::fetch(server.port(), request), (std::vector<std::string>{"0", "a=1", "#END#"}));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(count(server.log(), "refused: cannot start its session"), 2u) << server.log();
}

}  // namespace
