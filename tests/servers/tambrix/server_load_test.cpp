// tambrix-server under clients that try to lock others out or exhaust it,
// on 127.0.0.1 with a request limit of two seconds: connections that never
// complete a request make room for new clients and go at the limit, one
// client is refused at its own pipe limits, and parallel compressed gets of
// a large file keep the server's memory within a stated bound. Good fetches
// complete byte-exact throughout.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "loopback_socket.h"
#include "ptel/ptel_wire.h"
#include "remote_fixture.h"
#include "tresk/tresk3_wire.h"
#include "tresk/tresk_wire.h"

using namespace kiv;

namespace e2e {
namespace {

using namespace ptel::wire;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // shadow memory inflates the RSS and slows every copy
#else
constexpr bool kSanitized = false;
#endif

constexpr int kRequestLimitSeconds = 2;
constexpr int kSlots = 64;  // the server's default connection limit
// Receives give up after this, so that a broken server fails the test
// instead of hanging it.
constexpr int kReceiveLimitS = 20;

using kivtest::connect_loopback;
using kivtest::recv_all;
using kivtest::send_all;

// The server has closed the connection (or reset it).
bool closed_by_server(int fd) {
  char c;
  ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::vector<uint8_t> name_request(uint32_t command, const std::string &name) {
  std::vector<uint8_t> r(name_request_size(name.size()));
  encode_name_request(r.data(), command, name);
  return r;
}

// One pTel exchange whose answer carries no data.
Answer call(int fd, const std::vector<uint8_t> &request) {
  uint8_t header[header_size];
  if (!send_all(fd, request.data(), request.size()) || !recv_all(fd, header, sizeof header))
    return {-999, 0};
  return decode_answer(header);
}

Answer write_to(int fd, int32_t descriptor, const std::string &data) {
  std::vector<uint8_t> r(write_request_size(data.size()));
  encode_write_request(r.data(), descriptor, data.data(), static_cast<uint32_t>(data.size()));
  return call(fd, r);
}

std::string small_file(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "key" + std::to_string(i) + " = value\n";
  return text;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class ServerLoadTest : public RemoteTest {
 protected:
  // A handle whose local directory lacks the file, so that every section of
  // it is fetched.
  void open_local_handle(const std::string &name, const std::string &content) {
    name_ = remote_ini(name);
    content_ = content;
    installation_.add_server_ini(name, content);
    uint32_t error = 99;
    std::string path = installation_.local_server_file();
    handle_ = open_handle(server_.ptel_port(), path.c_str(), &error);
    ASSERT_TRUE(handle_) << error;
  }

  // One fetch on a fresh connection, byte-exact and within the request
  // limit plus the few seconds a fetch may take on a loaded machine.
  void good_fetch(const char *phase) {
    KIVDisconnect(handle_.get());
    debug_.clear();
    auto start = Clock::now();
    uint32_t rc = 99;
    std::string text = section_text(handle_.get(), name_, &rc, content_.size() + 2);
    auto took = Clock::now() - start;
    EXPECT_EQ(rc, 0u) << phase << "\n" << debug_.text() << server_.log();
    EXPECT_TRUE(text == converted(content_)) << phase;
    EXPECT_LT(took, std::chrono::seconds(kRequestLimitSeconds) + 3s) << phase;
  }

  std::string name_;
  std::string content_;
  Handle handle_;
};

// Lines of a configuration file with numbers that vary: about 5:1 at the
// best compression, and slow to deflate at it.
std::string ini_lines(std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  std::mt19937 random(11);
  while (text.size() < size) {
    text += "queue" + std::to_string(random() % 5000) + "\\param" + std::to_string(random() % 300) +
            " = " + std::to_string(random()) + "\n";
  }
  text.resize(size);
  return text;
}

// Five fetches of the sample installation by a good client (KIVInit and the
// queues of the default group, on a fresh handle each), in seconds, sorted.
std::vector<double> good_fetches(int port, const DebugOutput &debug) {
  std::vector<double> took;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    uint32_t error = 99;
    Handle h = open_handle(port, nullptr, &error);
    EXPECT_TRUE(h) << error << "\n" << debug.text();
    if (h) {
      const char *queues[64];
      uint32_t n = 0;
      EXPECT_EQ(KIVGetQueues(h.get(), "default", queues, 64, &n), 0u) << debug.text();
      EXPECT_GT(n, 0u);
    }
    took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(took.begin(), took.end());
  return took;
}

void report(const char *beside, const std::vector<double> &alone, const std::vector<double> &loaded) {
  std::printf("good fetch of the sample: alone median %.3f s, max %.3f s; beside %s median %.3f s, "
              "max %.3f s\n",
              alone[2], alone.back(), beside, loaded[2], loaded.back());
}

struct Mode {
  const char *name;
  std::vector<std::string> server_arguments;
};

void PrintTo(const Mode &mode, std::ostream *out) { *out << mode.name; }

class LockoutTest : public ServerLoadTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(LockoutTest, ConnectionsThatNeverCompleteARequestCannotLockGoodClientsOut) {
  std::vector<std::string> arguments = GetParam().server_arguments;
  arguments.insert(arguments.end(), {"--request-timeout", std::to_string(kRequestLimitSeconds)});
  ASSERT_NO_FATAL_FAILURE(start_server(arguments));
  ASSERT_NO_FATAL_FAILURE(open_local_handle("small.ini", small_file(5000)));
  const int port = server_.ptel_port();

  // A connection per slot that says nothing, then one per slot that stops
  // inside a request header.
  std::vector<int> held;
  for (int i = 0; i < kSlots; ++i) held.push_back(connect_loopback(port, kReceiveLimitS));
  const uint8_t half_header[5] = {0, 0, 0, 1, 0};
  for (int i = 0; i < kSlots; ++i) {
    held.push_back(connect_loopback(port, kReceiveLimitS));
    send_all(held.back(), half_header, sizeof half_header);
  }
  good_fetch("after the idle and half-header connections");

  // A slow drip per slot: a valid request a byte at a time, never whole
  // within the limit, and a new connection a second after the server drops
  // one. Reconnecting at once would, with every slot taken, push out the
  // next dripping connection in a chain fast enough on a loaded machine that
  // none of them lives to reach the request limit.
  const std::vector<uint8_t> request = name_request(cmd_create, std::string(31, 'D'));
  std::atomic<bool> dripping{true};
  std::atomic<int> dropped{0};
  std::thread drip([&] {
    std::vector<int> fds(kSlots, -1);
    std::vector<std::size_t> sent(kSlots, 0);
    std::vector<Clock::time_point> reconnect(kSlots, Clock::now());
    while (dripping) {
      for (int i = 0; i < kSlots; ++i) {
        if (fds[i] >= 0 && closed_by_server(fds[i])) {
          close(fds[i]);
          fds[i] = -1;
          ++dropped;
          reconnect[i] = Clock::now() + 1s;
        }
        if (fds[i] < 0 && Clock::now() >= reconnect[i]) {
          fds[i] = connect_loopback(port, kReceiveLimitS);
          sent[i] = 0;
        }
        if (fds[i] >= 0) send_all(fds[i], &request[sent[i]++ % request.size()], 1);
      }
      std::this_thread::sleep_for(150ms);
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(700ms);
    good_fetch("during the slow drip");
  }
  dripping = false;
  drip.join();
  for (int fd : held) close(fd);

  const std::string log = server_.log();
  EXPECT_GE(count(log, "dropped to admit a new client"), static_cast<std::size_t>(kSlots)) << log;
  EXPECT_GT(count(log, "dropped: request not complete within 2 s"), 0u) << log;
  EXPECT_GT(dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, LockoutTest,
                         ::testing::Values(Mode{"pipes", {}}, Mode{"tresk3", {"--tresk3", "0"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerLoadTest, OneClientIsRefusedAtItsOwnPipeLimitsWhileOthersFetch) {
  ASSERT_NO_FATAL_FAILURE(start_server({}));
  // Blocks of the largest size the server sends (1 MiB) must fit what one
  // connection may hold.
  env_.set("TRESK_BLOCK_SIZE", "2000000");
  ASSERT_NO_FATAL_FAILURE(open_local_handle("large.ini", small_file(3u << 20)));
  const int port = server_.ptel_port();

  int hog = connect_loopback(port, kReceiveLimitS);
  ASSERT_GE(hog, 0);
  std::vector<int32_t> pipes;
  Answer refused{};
  for (int i = 0; i < 1000; ++i) {
    std::string name = "HOG" + std::to_string(i);
    Answer a = call(hog, name_request(cmd_create, name));
    if (a.result != 0) {
      refused = a;
      break;
    }
    pipes.push_back(call(hog, name_request(cmd_open, name)).result);
  }
  EXPECT_EQ(pipes.size(), 32u) << "pipes one connection may hold";
  EXPECT_EQ(refused.error, 1055u);

  const std::string chunk(1u << 20, 'h');
  std::size_t held = 0;
  for (std::size_t i = 0; i < 64 && !pipes.empty(); ++i) {
    Answer a = write_to(hog, pipes[i % pipes.size()], chunk);
    if (a.result < 0) {
      refused = a;
      break;
    }
    held += chunk.size();
  }
  EXPECT_EQ(held, 8u << 20) << "bytes one connection may hold";
  EXPECT_EQ(refused.error, 1052u);

  // Others keep working while the hog holds everything it got.
  good_fetch("while one client holds its limits");
  int other = connect_loopback(port, kReceiveLimitS);
  EXPECT_EQ(call(other, name_request(cmd_create, "OTHER")).result, 0);
  close(other);
  close(hog);

  const std::string log = server_.log();
  EXPECT_NE(log.find("create refused: the connection holds 32 pipes, its limit"), std::string::npos) << log;
  EXPECT_NE(log.find("hold 8388608 bytes, its limit is 8388608"), std::string::npos) << log;
}

// Connections that each take every pipe their own limit allows leave the
// server room for a good client's fetch: the server's limit holds what all
// connections may hold.
TEST_F(ServerLoadTest, ConnectionsWithinTheirPipeLimitsLeaveAGoodFetchItsPipes) {
  constexpr int hogs = 40;
  ASSERT_NO_FATAL_FAILURE(start_server({}));
  std::vector<int> held;
  for (int i = 0; i < hogs; ++i) {
    held.push_back(connect_loopback(server_.ptel_port(), kReceiveLimitS));
    int created = 0;
    Answer refused{};
    for (;;) {
      Answer a = call(held.back(), name_request(cmd_create, "HOG" + std::to_string(i) + "_" + std::to_string(created)));
      if (a.result != 0) {
        refused = a;
        break;
      }
      ++created;
    }
    ASSERT_EQ(created, 32) << "connection " << i << " refused with " << refused.error;
    ASSERT_EQ(refused.error, 1055u);
  }
  const std::vector<double> took = good_fetches(server_.ptel_port(), debug_);
  for (int fd : held) close(fd);
  EXPECT_EQ(count(server_.log(), "create refused: the connection holds 32 pipes, its limit"),
            static_cast<std::size_t>(hogs));
  std::printf("good fetch of the sample beside %d connections holding 32 pipes each: max %.3f s\n", hogs,
              took.back());
}

// A compressed get over a tresk3 connection of its own, inflated and
// summed as it arrives.
struct CompressedGet {
  uint32_t status = 99;
  uint32_t length = 0;
  uint64_t inflated = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool complete = false;
};

CompressedGet compressed_get(int port, const std::string &remote) {
  CompressedGet get;
  int fd = connect_loopback(port, kReceiveLimitS);
  if (fd < 0) return get;
  uint8_t hello[TRESK3_HELLO_REQUEST_SIZE];
  tresk3_encode_hello(hello, TRESK3_CLIENT_VERSION);
  uint8_t request[TRESK3_GET_REQUEST_SIZE];
  tresk3_encode_get(remote.c_str(), 2, request);
  uint8_t header[TRESK3_HEADER_SIZE];
  std::vector<uint8_t> body(TRESK3_BLOCK_LARGE);
  auto message = [&](tresk3_header *h) {
    if (!recv_all(fd, header, sizeof header)) return false;
    *h = tresk3_decode_header(header);
    return h->length >= 0 && h->length <= TRESK3_BLOCK_LARGE &&
           recv_all(fd, body.data(), static_cast<std::size_t>(h->length));
  };
  tresk3_header h{};
  if (!send_all(fd, hello, sizeof hello) || !message(&h) || !send_all(fd, request, sizeof request) ||
      !message(&h) ||
      !tresk3_decode_file_answer(h.type, body.data(), static_cast<std::size_t>(h.length), &get.status,
                                 &get.length)) {
    close(fd);
    return get;
  }
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(256u << 10);
  int r = Z_OK;
  while (get.status == 0 && r == Z_OK && message(&h) && h.type == TRESK3_T_DATA) {
    z.next_in = body.data();
    z.avail_in = static_cast<uInt>(h.length);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      std::size_t n = out.size() - z.avail_out;
      get.crc = crc32(get.crc, out.data(), static_cast<uInt>(n));
      get.inflated += n;
    } while (r == Z_OK && z.avail_out == 0);
  }
  get.complete = r == Z_STREAM_END;
  inflateEnd(&z);
  close(fd);
  return get;
}

// The peak resident memory of a process, in KiB.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(ServerLoadTest, ParallelCompressedGetsOfALargeFileStayWithinTheMemoryBound) {
  constexpr std::size_t file_size = 64u << 20;
  constexpr std::size_t cache_budget = 16u << 20;
  constexpr int gets = 8;
  ASSERT_NO_FATAL_FAILURE(
      start_server({"--tresk3", "0", "--tresk3-cache-bytes", std::to_string(cache_budget)}));
  // Hex digits deflate to about half: every stream is far beyond the budget.
  std::string content(file_size, '\0');
  std::mt19937_64 random(5);
  for (std::size_t i = 0; i < file_size; i += 16) {
    uint64_t bits = random();
    for (std::size_t j = 0; j < 16; ++j) content[i + j] = "0123456789abcdef"[(bits >> (4 * j)) & 15];
  }
  installation_.add_server_ini("big.ini", content);
  const uLong expected_crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(content.data()),
                                   static_cast<uInt>(content.size()));
  std::string().swap(content);
  const long before = peak_rss_kib(server_.pid());

  std::vector<CompressedGet> results(gets);
  std::vector<std::thread> threads;
  for (int i = 0; i < gets; ++i) {
    threads.emplace_back([&, i] { results[i] = compressed_get(server_.tresk3_port(), remote_ini("big.ini")); });
  }
  for (auto &t : threads) t.join();
  const long peak = peak_rss_kib(server_.pid());

  for (const CompressedGet &get : results) {
    EXPECT_EQ(get.status, 0u);
    EXPECT_EQ(get.length, file_size);
    EXPECT_TRUE(get.complete);
    EXPECT_EQ(get.inflated, file_size);
    EXPECT_EQ(get.crc, expected_crc);
  }
  // The budget, a few MiB per session (deflate state, output queue) and
  // the program itself.
  const long bound_kib = static_cast<long>((cache_budget + gets * (4u << 20) + (32u << 20)) / 1024);
  RecordProperty("server_peak_rss_kib", static_cast<int>(peak));
  std::printf("server peak RSS: %ld KiB before the gets, %ld KiB after (bound %ld KiB)\n", before, peak,
              bound_kib);
  ASSERT_GT(peak, 0);
  if (!kSanitized) {
    EXPECT_LE(peak, bound_kib);
  }
}


// Clients that ask for a large file compressed at the best level and never
// read: while the server deflates for them, a good client's fetches of the
// sample installation stay quick.
TEST_F(ServerLoadTest, CompressedGetsThatAreNeverReadDoNotHoldOtherClients) {
  constexpr int hogs = 60;
  ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3", "0"}));
  installation_.add_server_ini("big.ini", ini_lines(64u << 20));
  const std::vector<double> alone = good_fetches(server_.ptel_port(), debug_);

  uint8_t hello[TRESK3_HELLO_REQUEST_SIZE];
  tresk3_encode_hello(hello, TRESK3_CLIENT_VERSION);
  uint8_t request[TRESK3_GET_REQUEST_SIZE];
  tresk3_encode_get(remote_ini("big.ini").c_str(), 3, request);
  std::vector<int> held;
  for (int i = 0; i < hogs; ++i) {
    int fd = connect_loopback(server_.tresk3_port(), kReceiveLimitS);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, hello, sizeof hello) && send_all(fd, request, sizeof request));
    held.push_back(fd);
  }
  // Every get is under way before the good client starts.
  auto deadline = Clock::now() + 60s;
  while (count(server_.log(), "big.ini' mode 3: status 0") < static_cast<std::size_t>(hogs) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const std::vector<double> loaded = good_fetches(server_.ptel_port(), debug_);
  for (int fd : held) close(fd);

  report("60 never-read compressed gets", alone, loaded);
  EXPECT_EQ(count(server_.log(), "big.ini' mode 3: status 0"), static_cast<std::size_t>(hogs));
  EXPECT_LT(loaded.back(), 5.0) << "a good fetch took 83 s when the loop deflated for them in one go";
}

// Clients that pipeline block requests of 1 MiB over pipes as fast as the
// server takes them, never reading: each connection's turn is bounded, so
// the good client's requests are answered between theirs.
TEST_F(ServerLoadTest, PipelinedBlockRequestsDoNotHoldOtherClients) {
  // A sanitized server copies many times slower, so one request overruns a
  // turn by more: fewer connections asking for smaller blocks load it as much.
  constexpr int hogs = kSanitized ? 5 : 20;
  constexpr uint32_t block = kSanitized ? 64u << 10 : 1u << 20;
  ASSERT_NO_FATAL_FAILURE(start_server({}));
  installation_.add_server_ini("big.ini", ini_lines(4u << 20));
  const std::vector<double> alone = good_fetches(server_.ptel_port(), debug_);

  std::vector<int> held;
  std::vector<std::string> streams;
  for (int i = 0; i < hogs; ++i) {
    int fd = connect_loopback(server_.ptel_port(), kReceiveLimitS);
    ASSERT_GE(fd, 0);
    const std::string answer_pipe = "HOG_AN_" + std::to_string(i);
    ASSERT_EQ(call(fd, name_request(cmd_create, answer_pipe)).result, 0);
    const int32_t request_pipe = call(fd, name_request(cmd_open, "TRESK_TAMBRIX")).result;
    ASSERT_GT(request_pipe, 0);
    uint8_t get[TRESK_GET_REQUEST_SIZE];
    ASSERT_TRUE(tresk_encode_get_request(remote_ini("big.ini").c_str(),
                                         ("TRESK_TAMBRIX_GE_H" + std::to_string(i)).c_str(),
                                         answer_pipe.c_str(), block, 0, get));
    std::vector<uint8_t> write(write_request_size(sizeof get));
    encode_write_request(write.data(), request_pipe, get, sizeof get);
    std::string stream;
    for (int k = 0; k < 64; ++k) stream.append(write.begin(), write.end());
    held.push_back(fd);
    streams.push_back(std::move(stream));
  }
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::vector<std::size_t> at(hogs, 0);
    while (flooding) {
      for (int i = 0; i < hogs; ++i) {
        const std::string &stream = streams[i];
        ssize_t n = send(held[i], stream.data() + at[i], stream.size() - at[i], MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) at[i] = (at[i] + static_cast<std::size_t>(n)) % stream.size();
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::this_thread::sleep_for(200ms);
  const std::vector<double> loaded = good_fetches(server_.ptel_port(), debug_);
  flooding = false;
  flood.join();
  for (int fd : held) close(fd);

  const std::string hogging = std::to_string(hogs) + " connections pipelining requests of " +
                              std::to_string(block) + " bytes";
  report(hogging.c_str(), alone, loaded);
  EXPECT_GT(count(server_.log(), "big.ini' offset 0: status 0, " + std::to_string(block) + " of"), 1000u)
      << "the hogs were served";
  EXPECT_LT(loaded.back(), 10.0) << "a good fetch took 27 s when a connection's requests were served in one go";
}

}  // namespace
}  // namespace e2e
