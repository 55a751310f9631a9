// Backend 1 where callers stand: a local load whose queue files each include
// one more file, against opening and reading the same files once; the same
// load through ppd-server on a kept connection (KIVConnect) against the
// local one; and single requests whose replies take several frames (remote
// KIVInit, a 10 KB section) against the same requests sent by a plain
// client over a loopback socket without the small-segment delay. The system
// calls of the local load are counted by strace, when it is installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "generator.h"
#include "kivconf.h"
#include "loopback_socket.h"
#include "ppd/ppd_socket.h"
#include "ppd_bench.h"
#include "ppd_test_support.h"
#include "results.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Shape ppd_shape() { return Shape{settings().smoke ? 200 : 2000, 50, 10}; }

// One load cycle as a caller makes it: KIVInit, KIVGetQueues for "default",
// KIVGetQueueParameters for every queue. Remote: the handle is connected
// with KIVConnect after KIVInit, so the queue files come over one
// connection. Seconds, or a negative value on failure.
double load_cycle(const std::string &dir, int port, int queues, std::string *error) {
  uint32_t rc = 0;
  auto t = Clock::now();
  KIVHandle *h = port ? KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_PPD, nullptr, nullptr, &rc)
                      : KIVInit("localhost", 0, KIV_BACKEND_PPD, dir.c_str(), nullptr, &rc);
  if (!h || rc != 0) {
    *error = "KIVInit of backend 1 failed with " + std::to_string(rc);
    if (h) KIVClose(h);
    return -1;
  }
  if (port && KIVConnect(h) != 0) {
    *error = "KIVConnect failed";
    KIVClose(h);
    return -1;
  }
  std::vector<const char *> names(static_cast<std::size_t>(queues) + 1);
  std::vector<KIVParameter *> params(64);
  uint32_t count = 0;
  rc = KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(names.size()), &count);
  bool ok = rc == 0 && count == static_cast<uint32_t>(queues);
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t n = 0;
    ok = KIVGetQueueParameters(h, names[i], params.data(), static_cast<int32_t>(params.size()), &n) == 0 && n > 0;
  }
  if (!ok) *error = "loading the queues of backend 1 failed";
  KIVDisconnect(h);
  KIVClose(h);
  return ok ? since(t) : -1;
}

// The reference of the local load: every file it reads, opened and read
// whole once with plain system calls.
double read_files_once(const std::vector<std::string> &paths, std::string *error) {
  static char buffer[1 << 16];
  auto t = Clock::now();
  for (const std::string &path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + path;
      return -1;
    }
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
  return since(t);
}

// A plain client of the PPD protocol: request frames built by hand, replies
// read frame by frame until their end marker, on a socket without the
// small-segment delay.
class PlainClient {
 public:
  explicit PlainClient(int port) : fd_(kivtest::connect_loopback(static_cast<uint16_t>(port))) {}
  ~PlainClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // One request; true when its whole reply arrived. With raw, the reply's
  // frames as they came.
  bool ask(const std::vector<std::string> &strings, std::string *raw = nullptr) {
    std::string frame = ppdtest::frame(strings);
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    bool first = true;
    for (;;) {
      char header[8];
      if (!kivtest::recv_all(fd_, header, 8)) return false;
      int body = std::atoi(std::string(header, 5).c_str());
      if (body <= 0 || body > 4096) return false;
      char text[4096];
      if (!kivtest::recv_all(fd_, text, static_cast<std::size_t>(body))) return false;
      if (raw) raw->append(header, 8).append(text, static_cast<std::size_t>(body));
      for (int at = 0; at < body; at += static_cast<int>(std::strlen(text + at)) + 1) {
        if (first) {
          first = false;
          // Only codes 0 and 3 carry lines and the end marker.
          if (std::strcmp(text + at, "0") != 0 && std::strcmp(text + at, "3") != 0) return true;
        } else if (std::strcmp(text + at, "#END#") == 0) {
          return true;
        }
      }
    }
  }
  void close_politely() { ask_no_reply({"CLOSE"}); }

 private:
  void ask_no_reply(const std::vector<std::string> &strings) {
    std::string frame = ppdtest::frame(strings);
    ssize_t sent = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    (void)sent;
  }
  int fd_ = -1;
};

const std::vector<std::string> kInitRequests[] = {
    {"GETSECTION", "#NUL#", "parameters.cfg", "#NUL#"},
    {"GETSECTION", "#NUL#", "servers.cfg", "Hosts"},
    {"GETKEY", "#NUL#", "plotgrp.default", "#NUL#", "#NUL#", "#NUL#"},
};
const std::vector<std::string> kSectionRequest = {"GETSECTION", "#NUL#", "big.cfg", "big"};

// What the remote KIVInit asks, from a plain client: connect, three
// requests, CLOSE.
double plain_init(int port) {
  auto t = Clock::now();
  PlainClient c(port);
  bool ok = c.ok();
  for (const auto &request : kInitRequests) ok = ok && c.ask(request);
  if (ok) c.close_politely();
  return ok ? since(t) : -1;
}

// What the load asks: the requests of KIVInit and one GETSECTION for every
// queue file.
std::vector<std::vector<std::string>> load_requests(int queues) {
  std::vector<std::vector<std::string>> all(std::begin(kInitRequests), std::end(kInitRequests));
  for (int i = 0; i < queues; ++i) all.push_back({"GETSECTION", "#NUL#", ppd_queue_name(i), "#NUL#"});
  return all;
}

// The floor of the load through ppd-server: a plain client asking what the
// load asks, each request waiting for its reply, on one connection. With
// replies, each reply's frames are kept.
double plain_load(int port, int queues, std::vector<std::string> *replies = nullptr) {
  auto t = Clock::now();
  PlainClient c(port);
  bool ok = c.ok();
  for (const auto &request : load_requests(queues)) {
    std::string raw;
    ok = ok && c.ask(request, replies ? &raw : nullptr);
    if (replies) replies->push_back(std::move(raw));
  }
  if (ok) c.close_politely();
  return ok ? since(t) : -1;
}

// Round trips alone: a server of the benchmark's own that answers the n-th
// request of a connection with the n-th recorded reply of ppd-server, frames
// and sizes as they were, without reading any file. One connection at a
// time.
class MemoryServer {
 public:
  explicit MemoryServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    uint16_t port = 0;
    listen_fd_ = kivtest::listen_loopback(&port);
    if (listen_fd_ < 0) return;
    port_ = port;
    thread_ = std::thread([this] { serve(); });
  }
  ~MemoryServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      answer(fd);
      ::close(fd);
    }
  }
  // Until the client sends CLOSE or goes away.
  void answer(int fd) {
    char frame[8 + 4096];
    for (std::size_t n = 0;; ++n) {
      if (!kivtest::recv_all(fd, frame, 8)) return;
      int body = std::atoi(std::string(frame, 5).c_str());
      if (body <= 0 || body > 4096 || !kivtest::recv_all(fd, frame + 8, static_cast<std::size_t>(body))) return;
      if (std::strcmp(frame + 8, "CLOSE") == 0 || n >= replies_.size()) return;
      const std::string &reply = replies_[n];
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    }
  }

  std::vector<std::string> replies_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct Fixture {
  std::string dir;
  std::vector<std::string> read_paths;  // what one local load reads
  std::unique_ptr<ppdtest::ServerProcess> server;
  std::unique_ptr<MemoryServer> memory;  // round trips alone
  std::string error;
  bool started = false;

  bool start() {
    if (started) return error.empty();
    started = true;
    for (const char *name : {"KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP", "KPPD_USE_INCLUDE", "KELDPLOTPPD",
                             "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME", "KPPD_TIMEOUT"})
      unsetenv(name);
    const Shape s = ppd_shape();
    dir = ppd_installation_with_includes(settings().data_dir, s);
    for (const char *file : {"parameters.cfg", "servers.cfg", "plotgrp.default"}) read_paths.push_back(dir + "/" + file);
    for (int i = 0; i < s.queues; ++i) {
      read_paths.push_back(dir + "/" + ppd_queue_name(i));
      read_paths.push_back(dir + "/" + ppd_include_name());
    }
    server = std::make_unique<ppdtest::ServerProcess>(dir, std::vector<std::string>{});
    if (!server->running()) {
      error = "ppd-server did not start";
      return false;
    }
    std::vector<std::string> replies;
    if (plain_load(server->port(), s.queues, &replies) < 0) {
      error = "the replies of ppd-server could not be recorded";
      return false;
    }
    memory = std::make_unique<MemoryServer>(replies);
    if (!memory->port()) error = "the round-trip server did not start";
    return error.empty();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Local load against reading its files once, and the load over ppd-server
// against the local one: pairs timed back to back, the median ratio of each.
void BM_PpdLoad(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  const int queues = ppd_shape().queues;
  std::vector<double> local_vs_files, remote_vs_local, plain_vs_local, local_times, remote_times, plain_times;
  std::vector<double> trips_vs_local, trips_times;
  for (auto _ : state) {
    std::string error;
    double files = read_files_once(f.read_paths, &error);
    double local = load_cycle(f.dir, 0, queues, &error);
    double remote = load_cycle(f.dir, f.server->port(), queues, &error);
    double plain = plain_load(f.server->port(), queues);
    double trips = plain_load(f.memory->port(), queues);
    if (plain < 0 || trips < 0) error = "the plain client's load failed";
    if (files < 0 || local < 0 || remote < 0 || plain < 0 || trips < 0) {
      fail(state, error);
      return;
    }
    plain_vs_local.push_back(plain / local);
    plain_times.push_back(plain);
    trips_vs_local.push_back(trips / local);
    trips_times.push_back(trips);
    local_vs_files.push_back(local / files);
    remote_vs_local.push_back(remote / local);
    local_times.push_back(local);
    remote_times.push_back(remote);
    state.SetIterationTime(local);
  }
  record("ppd_local/vs_files", median(local_vs_files));
  record("ppd_remote/vs_local", median(remote_vs_local));
  record("ppd_local/us_per_queue", median(local_times) * 1e6 / queues);
  record("ppd_remote/us_per_queue", median(remote_times) * 1e6 / queues);
  record("ppd_remote/plain_vs_local", median(plain_vs_local));
  record("ppd_remote/plain_us_per_queue", median(plain_times) * 1e6 / queues);
  record("ppd_remote/trips_vs_local", median(trips_vs_local));
  record("ppd_remote/trips_us_per_queue", median(trips_times) * 1e6 / queues);
  state.counters["local_us_per_queue"] = median(local_times) * 1e6 / queues;
  state.counters["remote_us_per_queue"] = median(remote_times) * 1e6 / queues;
}

// Replies of several frames: remote KIVInit, and a 10 KB section on a kept
// connection, each against a plain client asking the same.
void BM_PpdReplies(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  const int port = f.server->port();
  std::vector<double> init_ratio, section_ratio, init_times, section_times;
  uint32_t rc = 0;
  for (auto _ : state) {
    double plain = plain_init(port);
    auto t = Clock::now();
    KIVHandle *h = KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_PPD, nullptr, nullptr, &rc);
    double init = since(t);
    if (!h || rc != 0 || plain < 0) {
      if (h) KIVClose(h);
      fail(state, "remote KIVInit of backend 1 failed with " + std::to_string(rc));
      return;
    }
    init_ratio.push_back(init / plain);
    init_times.push_back(init);
    KIVConnect(h);
    PlainClient c(port);
    for (int i = 0; i < 5; ++i) {
      auto p = Clock::now();
      bool ok = c.ask(kSectionRequest);
      double plain_section = since(p);
      char *buffer = nullptr;
      t = Clock::now();
      rc = KIVGetSection(h, "big.cfg", "big", &buffer);
      double section = since(t);
      std::free(buffer);
      if (!ok || rc != 0) {
        KIVClose(h);
        fail(state, "the 10 KB section could not be read: " + std::to_string(rc));
        return;
      }
      section_ratio.push_back(section / plain_section);
      section_times.push_back(section);
    }
    c.close_politely();
    KIVDisconnect(h);
    KIVClose(h);
    state.SetIterationTime(init);
  }
  record("ppd_init/vs_plain", median(init_ratio));
  record("ppd_section/vs_plain", median(section_ratio));
  record("ppd_init/ms", median(init_times) * 1e3);
  record("ppd_section/ms", median(section_times) * 1e3);
  state.counters["remote_KIVInit_ms"] = median(init_times) * 1e3;
  state.counters["section_10KB_ms"] = median(section_times) * 1e3;
}

bool strace_available() { return ::access("/usr/bin/strace", X_OK) == 0; }

// System calls of this program in a given mode, counted by strace.
long count_calls(const std::string &self, const std::string &mode, std::string *error) {
  const std::string out = settings().data_dir + "/strace-" + std::to_string(::getpid()) + ".txt";
  // A limit far beyond the load's time: a hung run fails instead of waiting.
  const int status = kivtest::run({"/usr/bin/strace", "-f", "-c", "-o", out, self, "--count-load=" + mode},
                                  {.stdout_path = "/dev/null", .stderr_path = "/dev/null"}, 600000)
                         .status;
  std::ifstream in(out);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find("total") != std::string::npos) last = line;
  ::unlink(out.c_str());
  std::istringstream fields(last);
  std::string percent, seconds, per_call;
  long calls = -1;
  fields >> percent >> seconds >> per_call >> calls;
  if (status != 0 || calls < 0) *error = "strace gave no count";
  return calls;
}

// System calls per queue: the whole load less the load without the queue
// parameters, over the number of queues.
void BM_PpdSyscalls(benchmark::State &state) {
  if (!strace_available()) {
    state.SkipWithError("strace is not installed: no count");
    return;
  }
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  for (auto _ : state) {
    std::string error;
    long full = count_calls(settings().self, "ppd-full:" + f.dir, &error);
    long base = count_calls(settings().self, "ppd-queues:" + f.dir, &error);
    if (!error.empty()) {
      fail(state, error);
      return;
    }
    double per_queue = static_cast<double>(full - base) / ppd_shape().queues;
    record("ppd_local/syscalls_per_queue", per_queue);
    record("ppd_local/syscalls_full", static_cast<double>(full));
    record("ppd_local/syscalls_base", static_cast<double>(base));
    state.counters["syscalls_per_queue"] = per_queue;
    state.SetIterationTime(1);
  }
}

}  // namespace

int run_counted_load(const std::string &mode) {
  std::size_t colon = mode.find(':');
  if (colon == std::string::npos) return 2;
  const std::string what = mode.substr(0, colon), dir = mode.substr(colon + 1);
  uint32_t rc = 0;
  KIVHandle *h = KIVInit("localhost", 0, KIV_BACKEND_PPD, dir.c_str(), nullptr, &rc);
  if (!h || rc != 0) return 1;
  std::vector<const char *> names(1 << 16);
  std::vector<KIVParameter *> params(64);
  uint32_t count = 0;
  if (KIVGetQueues(h, "default", names.data(), static_cast<int32_t>(names.size()), &count) != 0) return 1;
  if (what == "ppd-full")
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t n = 0;
      if (KIVGetQueueParameters(h, names[i], params.data(), static_cast<int32_t>(params.size()), &n) != 0) return 1;
    }
  KIVClose(h);
  return 0;
}

void register_ppd_benchmarks() {
  const int rounds = settings().smoke ? 1 : 7;
  benchmark::RegisterBenchmark("ppd_load_local_remote_files", BM_PpdLoad)
      ->UseManualTime()
      ->Iterations(rounds)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ppd_replies_of_several_frames", BM_PpdReplies)
      ->UseManualTime()
      ->Iterations(settings().smoke ? 2 : 11)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ppd_syscalls_per_queue", BM_PpdSyscalls)->UseManualTime()->Iterations(1);
}

void stop_ppd_server() {
  if (fixture().server) fixture().server->stop();
}

}  // namespace kivbench
