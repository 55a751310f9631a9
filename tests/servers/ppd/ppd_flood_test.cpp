// ppd-server under a bounded garbage flood on 127.0.0.1: clients fetch over
// fresh connections while others send garbage, cut frames short or say
// nothing and leave; every fetch gets the right reply (or, on a starved
// machine, is turned away at the connection limit, never answered wrongly)
// and the server stops cleanly. Then clients that hold every slot silently
// or trickle a request byte by byte: good clients still get in at once, and
// the time limits drop the holders. Bounded in connections and time, each
// test ends by itself.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ppd_test_support.h"

namespace {

constexpr int kFetchers = 6;
constexpr int kFetchesEach = 20;
constexpr int kFlooders = 6;
constexpr auto kTimeBound = std::chrono::seconds(20);

using ppdtest::fetch;

// One misbehaving connection, chosen by n.
void misbehave(uint16_t port, int n) {
  int fd = ppdtest::connect_to("127.0.0.1", port);
  if (fd < 0) return;
  static const std::string kinds[] = {
      std::string("garbage!garbage!"),
      std::string(" 9999\0\0\0", 8) + std::string(512, 'x'),  // more than a frame holds
      std::string("   40\0\0\0GETSECTION", 18),                // cut short
      ppdtest::frame({"NOSUCH", "x"}),
      std::string(),                                          // nothing at all
      std::string(2048, '\xff'),
  };
  ppdtest::send_all(fd, kinds[n % 6]);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

TEST(PpdServerFlood, EveryGoodFetchIsRightDuringAGarbageFlood) {
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"},
                                {"--max-clients", "64", "--idle-timeout", "5"});
  ASSERT_TRUE(server.running());
  const std::vector<std::string> request = {"GETSECTION", "#NUL#", "servers.cfg", "Hosts"};
  const std::vector<std::string> expected = fetch(server.port(), request);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.front(), "0");

  const auto deadline = std::chrono::steady_clock::now() + kTimeBound;
  std::atomic<bool> fetching{true};
  std::atomic<int> good{0}, refused{0}, wrong{0}, garbage{0};
  std::vector<std::thread> threads;
  for (int f = 0; f < kFlooders; ++f)
    threads.emplace_back([&, f] {
      for (int n = f; fetching && std::chrono::steady_clock::now() < deadline && n < 2000; n += kFlooders) {
        misbehave(server.port(), n);
        ++garbage;
      }
    });
  std::mutex lock;
  std::string first_wrong;
  std::vector<std::thread> fetchers;
  for (int f = 0; f < kFetchers; ++f)
    fetchers.emplace_back([&] {
      for (int i = 0; i < kFetchesEach && std::chrono::steady_clock::now() < deadline; ++i) {
        std::vector<std::string> got = fetch(server.port(), request);
        if (got == expected) {
          ++good;
          continue;
        }
        // A server at its connection limit turns clients away or drops
        // them: no reply, which the server's log must account for.
        if (got.empty()) {
          ++refused;
          continue;
        }
        ++wrong;
        std::lock_guard<std::mutex> guard(lock);
        if (first_wrong.empty()) {
          std::string seen = "[";
          for (const std::string &s : got) seen += s + "|";
          first_wrong = seen + "]";
        }
      }
    });
  for (auto &t : fetchers) t.join();
  fetching = false;
  for (auto &t : threads) t.join();

  EXPECT_EQ(wrong, 0) << "first wrong reply: " << first_wrong;
  EXPECT_EQ(good + refused, kFetchers * kFetchesEach);
  EXPECT_GT(good, 0);
  EXPECT_GT(garbage, kFlooders);
  EXPECT_EQ(fetch(server.port(), request), expected) << "still serving after the flood";
  EXPECT_EQ(server.stop(), 0);
  std::string log = server.log();
  // At its connection limit the server turns a newcomer away or drops the
  // oldest client still without a reply, which may be a good one.
  int turned_away = 0;
  for (const char *why : {"turned away", "dropped: to admit a new client"})
    for (std::size_t at = 0; (at = log.find(why, at)) != std::string::npos; ++at) ++turned_away;
  EXPECT_GE(turned_away, refused.load()) << "a fetch without a reply that the server did not turn away";
}

}  // namespace

namespace {

using namespace std::chrono_literals;

bool closed_by_server(int fd) {
  char c;
  ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Reads (and drops) what the server sends until it closes the connection;
// false when it has not closed it within limit_ms.
bool closed_within(int fd, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(PpdServerFlood, SilentAndTricklingClientsCannotLockGoodClientsOut) {
  constexpr int kSlots = 16;
  constexpr int kRequestSeconds = 2;
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"},
                                {"--max-clients", std::to_string(kSlots), "--request-timeout",
                                 std::to_string(kRequestSeconds)});
  ASSERT_TRUE(server.running());
  const std::vector<std::string> request = {"GETSECTION", "#NUL#", "servers.cfg", "Hosts"};
  const std::vector<std::string> expected = fetch(server.port(), request);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.front(), "0");
  auto good_fetch = [&](const char *phase) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server.port(), request), expected) << phase;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kRequestSeconds) + 3s) << phase;
  };

  std::vector<int> silent;
  for (int i = 0; i < kSlots; ++i) silent.push_back(ppdtest::connect_to("127.0.0.1", server.port()));
  good_fetch("with every slot held by a silent client");

  // A trickle per slot: a valid request a byte at a time, again whenever
  // the server drops it.
  const std::string trickle = ppdtest::frame(request);
  std::atomic<bool> trickling{true};
  std::atomic<int> dropped{0};
  std::thread drip([&] {
    std::vector<int> fds(kSlots, -1);
    std::vector<std::size_t> sent(kSlots, 0);
    while (trickling) {
      for (int i = 0; i < kSlots; ++i) {
        if (fds[i] >= 0 && closed_by_server(fds[i])) {
          ::close(fds[i]);
          fds[i] = -1;
          ++dropped;
        }
        if (fds[i] < 0) {
          fds[i] = ppdtest::connect_to("127.0.0.1", server.port());
          sent[i] = 0;
        }
        if (fds[i] >= 0 && sent[i] < trickle.size()) ::send(fds[i], &trickle[sent[i]++], 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(150ms);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(700ms);
    good_fetch("during the trickle");
  }
  trickling = false;
  drip.join();
  for (int fd : silent) ::close(fd);

  EXPECT_GT(dropped, 0);
  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_GE(count(log, "dropped: to admit a new client"), static_cast<std::size_t>(kSlots)) << log;
  EXPECT_GT(count(log, "dropped: request not complete within 2 s"), 0u) << log;
  EXPECT_EQ(count(log, "turned away"), 0u) << log;
}

// Each limit alone drops its client once it has run out, and says so.
TEST(PpdServerFlood, TheIdleAndRequestLimitsDropTheirClients) {
  const std::string root = ppdtest::sample_root();
  // The request limit is never longer than the idle limit.
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config"}, {"--idle-timeout", "1"});
  ASSERT_TRUE(server.running());
  struct Case {
    const char *name;
    std::string first_bytes;
    const char *logged;
  } cases[] = {
      {"silent after the connect", "", "dropped: silent for 1 s"},
      {"silent after a reply", ppdtest::frame({"SETINCLUDE", "READ"}), "dropped: silent for 1 s"},
      {"a request never whole", std::string("   40\0\0\0GETSECTION", 18),
       "dropped: request not complete within 1 s"},
  };
  for (const Case &c : cases) {
    int fd = ppdtest::connect_to("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ppdtest::send_all(fd, c.first_bytes);
    EXPECT_TRUE(closed_within(fd, 5000)) << c.name;
    ::close(fd);
  }
  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_EQ(count(log, "dropped: silent for 1 s"), 2u) << log;
  EXPECT_EQ(count(log, "dropped: request not complete within 1 s"), 1u) << log;
}

}  // namespace
