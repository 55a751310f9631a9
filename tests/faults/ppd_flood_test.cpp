// ppd-server under a bounded garbage flood on 127.0.0.1: clients fetch over
// fresh connections while others send garbage, cut frames short or say
// nothing and leave; every fetch gets the right reply (or, on a starved
// machine, is turned away at the connection limit, never answered wrongly)
// and the server stops cleanly. Bounded in connections and time, it ends by
// itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// Reads exactly n bytes; false when the peer closed or fell silent.
bool read_exact(int fd, char *data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd, data + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// One request on a fresh connection: the reply's strings, or empty.
std::vector<std::string> fetch(uint16_t port, const std::vector<std::string> &request) {
  std::vector<std::string> out;
  int fd = ppdtest::connect_to("127.0.0.1", port);
  if (fd < 0) return out;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ppdtest::send_all(fd, ppdtest::frame(request));
  bool ended = false;
  while (!ended) {
    char header[8];
    if (!read_exact(fd, header, sizeof header)) break;
    int length = std::atoi(std::string(header, 5).c_str());
    if (length <= 0 || length > 4096) break;
    std::string body(static_cast<std::size_t>(length), '\0');
    if (!read_exact(fd, body.data(), body.size())) break;
    for (std::size_t at = 0; at < body.size();) {
      std::size_t end = body.find('\0', at);
      if (end == std::string::npos) break;
      out.push_back(body.substr(at, end - at));
      at = end + 1;
    }
    ended = !out.empty() && (out.back() == "#END#" || (out.front() != "0" && out.front() != "3"));
  }
  ppdtest::send_all(fd, ppdtest::frame({"CLOSE"}));
  ::close(fd);
  return out;
}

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
        // A server at its connection limit turns clients away: no reply,
        // which the server's log must account for.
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
  int turned_away = 0;
  for (std::size_t at = 0; (at = log.find("turned away", at)) != std::string::npos; ++at) ++turned_away;
  EXPECT_GE(turned_away, refused.load()) << "a fetch without a reply that the server did not turn away";
}

}  // namespace
