// Remote fetch of one large file from tambrix-server on 127.0.0.1 over pTel
// pipes, tresk3 plain and tresk3 compressed, next to their bounds: a plain
// TCP copy of the same bytes over loopback, and zlib inflating the same
// compressed stream in one call, and for the pipes a loop of 1452-byte
// answers to small requests. Each mode runs in a child process of its
// own (a fresh connection and heap) and times its bound right before each
// of its fetches; the ratio is the median over these pairs, so that a busy
// machine, whose load changes from moment to moment, slows both alike.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "common/alloc.h"
#include "fetch_bench.h"
#include "generator.h"
#include "heap_meter.h"
#include "kivconf.h"
#include "loopback_socket.h"
#include "ptel/ptel_client.h"
#include "results.h"
#include "server_process.h"
#include "tresk/tresk_fetch.h"

using namespace kiv;

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int repetitions() { return settings().smoke ? 1 : 5; }

std::string remote_big() { return std::string("%TBXDATA%/kivconfig/cache/tambrix/") + big_file_name(); }

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh buffer of n bytes for one measurement, as every fetch takes one.
struct Fresh {
  explicit Fresh(std::size_t n) : bytes(static_cast<char *>(std::malloc(n))) {}
  ~Fresh() { std::free(bytes); }
  char *bytes;
};

// The sender of the TCP copy: a process of its own, started once as the
// server is, that sends the file's bytes to every connection, large writes
// straight from memory.
class CopySender {
 public:
  ~CopySender() { stop(); }
  bool start(const std::string &bytes, std::string *error) {
    uint16_t port = 0;
    int listener = kivtest::listen_loopback(&port);
    if (listener < 0) {
      *error = "cannot listen on loopback";
      return false;
    }
    port_ = port;
    bool started = process_.start_function(
        [listener, &bytes]() -> std::string {
          for (;;) {
            int s = accept(listener, nullptr, nullptr);
            if (s < 0) continue;
            std::size_t sent = 0;
            while (sent < bytes.size()) {
              ssize_t n = send(s, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1u << 20),
                               MSG_NOSIGNAL);
              if (n <= 0) break;
              sent += static_cast<std::size_t>(n);
            }
            close(s);
          }
        },
        error);
    close(listener);
    return started;
  }
  void stop() { process_.stop(); }
  int port() const { return port_; }

 private:
  kivtest::ChildProcess process_;
  int port_ = 0;
};

// The reference of a pipe fetch: a request/answer loop over loopback, a
// small request answered by 1452 bytes (a pipe read's piece), from a process
// of its own that answers every connection until it closes.
class AnswerServer {
 public:
  ~AnswerServer() { stop(); }
  bool start(std::string *error) {
    uint16_t port = 0;
    int listener = kivtest::listen_loopback(&port);
    if (listener < 0) {
      *error = "cannot listen on loopback";
      return false;
    }
    port_ = port;
    bool started = process_.start_function(
        [listener]() -> std::string {
          static char answer[kPiece];
          for (;;) {
            int s = accept(listener, nullptr, nullptr);
            if (s < 0) continue;
            int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char request[kRequest];
            while (recv(s, request, sizeof request, MSG_WAITALL) == static_cast<ssize_t>(sizeof request) &&
                   send(s, answer, sizeof answer, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof answer)) {
            }
            close(s);
          }
        },
        error);
    close(listener);
    return started;
  }
  void stop() { process_.stop(); }
  int port() const { return port_; }
  static constexpr std::size_t kPiece = 1452;
  static constexpr std::size_t kRequest = 32;

 private:
  kivtest::ChildProcess process_;
  int port_ = 0;
};

// As many exchanges as the file has pieces, the answers into a fresh
// buffer of the file's size.
double answer_loop_seconds(int port, std::size_t size, std::string *error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  Fresh target(size + AnswerServer::kPiece);
  auto t = Clock::now();
  int c = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  std::size_t got = 0;
  if (c >= 0 && target.bytes && setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
      connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
    char request[AnswerServer::kRequest] = {};
    while (got < size) {
      if (send(c, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) break;
      ssize_t n = recv(c, target.bytes + got, AnswerServer::kPiece, MSG_WAITALL);
      if (n != static_cast<ssize_t>(AnswerServer::kPiece)) break;
      got += static_cast<std::size_t>(n);
    }
  }
  double s = since(t);
  if (c >= 0) close(c);
  if (got < size) *error = "the answer loop came short";
  return s;
}

// The bound of a transfer over loopback: the whole file from the copy
// sender, large reads straight into a fresh buffer of the file's size.
double tcp_copy_seconds(int port, std::size_t size, std::string *error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  Fresh target(size);
  auto t = Clock::now();
  int c = socket(AF_INET, SOCK_STREAM, 0);
  std::size_t got = 0;
  if (c >= 0 && target.bytes && connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
    while (got < size) {
      ssize_t n = recv(c, target.bytes + got, size - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  double s = since(t);
  if (c >= 0) close(c);
  if (got != size) *error = "the TCP copy came short";
  return s;
}

// The servers, the file they serve and its level-1 stream (what the server
// sends for DEFLATE_SPEED), shared by the fetch benchmarks.
struct Fixture {
  std::string root;
  std::string file;
  std::vector<Bytef> packed;
  e2e::ServerProcess pipes_server;
  e2e::ServerProcess tresk3_server;
  CopySender copy_sender;
  AnswerServer answer_server;
  std::string error;
  bool started = false;

  bool start() {
    if (started) return error.empty();
    started = true;
    for (const char *name : {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_COMPRESSION", "TRESK3_TIMEOUT",
                             "PTEL_LOG_FILE", "TRESK3_LOG_FILE", "PTEL_ATOM_SIZE", "KIV_DEBUG_OUTPUT"})
      unsetenv(name);
    setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
    setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
    root = fetch_installation(settings().data_dir, settings().fetch_bytes);
    file = read_all(tambrix_cache_dir(root) + "/" + big_file_name());
    if (file.size() != settings().fetch_bytes) error = "the large file is incomplete";
    uLongf size = compressBound(static_cast<uLong>(file.size()));
    packed.resize(size);
    if (error.empty() && compress2(packed.data(), &size, reinterpret_cast<const Bytef *>(file.data()),
                                   static_cast<uLong>(file.size()), Z_BEST_SPEED) != Z_OK)
      error = "compress2 failed";
    packed.resize(size);
    const std::string logs = settings().data_dir + "/";
    if (error.empty()) pipes_server.start({"--root", root, "--quiet"}, logs + "pipes-server.log", &error);
    if (error.empty())
      tresk3_server.start({"--root", root, "--tresk3", "0", "--quiet"}, logs + "tresk3-server.log", &error);
    if (error.empty()) copy_sender.start(file, &error);
    if (error.empty()) answer_server.start(&error);
    return error.empty();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// zlib alone: the whole stream inflated in one call into out.
double inflate_seconds(const Fixture &f, Bytef *out, std::string *error) {
  auto t = Clock::now();
  z_stream z{};
  int r = inflateInit(&z);
  if (r == Z_OK) {
    z.next_in = const_cast<Bytef *>(f.packed.data());
    z.avail_in = static_cast<uInt>(f.packed.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(f.file.size());
    r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
  }
  double s = since(t);
  if (r != Z_STREAM_END) *error = "inflate failed";
  return s;
}

double fresh_inflate_seconds(const Fixture &f, std::string *error) {
  Fresh out(f.file.size());
  if (!out.bytes) {
    *error = "no memory for the inflate bound";
    return 0;
  }
  return inflate_seconds(f, reinterpret_cast<Bytef *>(out.bytes), error);
}

struct FetchResult {
  double first_seconds = 0;     // the first KIVGetSection: nothing cached anywhere
  double section_seconds = 0;   // best KIVGetSection of the whole file
  double transfer_seconds = 0;  // best tresk_getmem alone
  double bound_seconds = 0;     // best bound, each timed right before a tresk_getmem
  double paired_ratio = 0;      // median of bound time / tresk_getmem time, pair by pair
  double section_ratio = 0;     // the same for KIVGetSection, the caller's figure
  double peak_bytes = -1;       // heap held at most during one KIVGetSection
  bool ok = false;
  char error[200] = {};
};

// Runs in the child: a remote handle, one KIVGetSection under the peak
// measurement, then the timed repetitions, each a KIVGetSection, the bound
// and a tresk_getmem.
enum class Bound { tcp_copy, inflate, answer_loop };

FetchResult fetch_in_this_process(const Fixture &f, int port, Bound kind) {
  FetchResult r;
  uint32_t rc = 0;
  KIVHandle *h = KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_TAMBRIX, nullptr, nullptr, &rc);
  if (!h) {
    std::snprintf(r.error, sizeof r.error, "remote KIVInit failed with %u", rc);
    return r;
  }
  // The handle lends its connection to the thread only during its own calls:
  // the bare tresk_getmem below needs one of the thread's own.
  const std::string port_text = std::to_string(port);
  if (pT_connect("127.0.0.1", port_text.c_str(), 5) != 0) {
    std::snprintf(r.error, sizeof r.error, "pT_connect failed: errno %d", errno);
    KIVClose(h);
    return r;
  }
  const std::string name = remote_big();
  r.section_seconds = r.transfer_seconds = r.bound_seconds = 1e30;
  std::vector<double> ratios, section_ratios;
  for (int i = 0; i < repetitions() + 1; ++i) {
    const bool measure_peak = i == 0;
    if (measure_peak) heap_meter_start();
    char *buffer = nullptr;
    auto t = Clock::now();
    rc = KIVGetSection(h, name.c_str(), nullptr, &buffer);
    double s = since(t);
    if (measure_peak) {
      r.peak_bytes = static_cast<double>(heap_meter_peak());
      r.first_seconds = s;
    }
    if (rc != 0 || !buffer) {
      std::snprintf(r.error, sizeof r.error, "KIVGetSection of the large file failed with %u", rc);
      break;
    }
    std::free(buffer);
    r.section_seconds = std::min(r.section_seconds, s);
    const double section = s;

    std::string error;
    switch (kind) {
      case Bound::inflate: s = fresh_inflate_seconds(f, &error); break;
      case Bound::tcp_copy: s = tcp_copy_seconds(f.copy_sender.port(), f.file.size(), &error); break;
      case Bound::answer_loop: s = answer_loop_seconds(f.answer_server.port(), f.file.size(), &error); break;
    }
    if (!error.empty()) {
      std::snprintf(r.error, sizeof r.error, "%s", error.c_str());
      break;
    }
    r.bound_seconds = std::min(r.bound_seconds, s);
    const double bound = s;
    // The first KIVGetSection measures the peak and fills the server's cache.
    if (!measure_peak) section_ratios.push_back(bound / section);

    char *memory = nullptr;
    int32_t length = -1;
    t = Clock::now();
    int got = tresk_getmem("TAMBRIX", name.c_str(), &memory, &length);
    s = since(t);
    kiv_free(memory);
    if (got != 0 || length != static_cast<int32_t>(f.file.size())) {
      std::snprintf(r.error, sizeof r.error, "tresk_getmem failed: %d, errno %d, length %d", got, errno, length);
      break;
    }
    r.transfer_seconds = std::min(r.transfer_seconds, s);
    ratios.push_back(bound / s);
    r.ok = i == repetitions();
  }
  for (auto *v : {&ratios, &section_ratios}) std::sort(v->begin(), v->end());
  if (!ratios.empty()) r.paired_ratio = ratios[ratios.size() / 2];
  if (!section_ratios.empty()) r.section_ratio = section_ratios[section_ratios.size() / 2];
  pT_disconnect();
  KIVClose(h);
  return r;
}

FetchResult fetch_in_child(const Fixture &f, int port, const char *compression, Bound kind) {
  kivtest::ChildProcess child;
  std::string error;
  bool started = child.start_function(
      [&] {
        if (compression) setenv("TRESK3_COMPRESSION", compression, 1);
        FetchResult mine = fetch_in_this_process(f, port, kind);
        return std::string(reinterpret_cast<const char *>(&mine), sizeof mine);
      },
      &error);
  if (started) child.wait(-1);
  FetchResult r;
  const std::string bytes = child.result();
  if (bytes.size() == sizeof r) {
    std::memcpy(&r, bytes.data(), sizeof r);
  } else {
    std::snprintf(r.error, sizeof r.error, "%s",
                  started ? "the fetch process ended without a result" : error.c_str());
  }
  return r;
}

void run_fetch(benchmark::State &state, const char *mode) {
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  const bool pipes = std::strcmp(mode, "pipes") == 0;
  const char *compression = pipes ? nullptr : std::strcmp(mode, "tresk3_plain") == 0 ? "NONE" : "DEFLATE_SPEED";
  const int port = pipes ? f.pipes_server.ptel_port() : f.tresk3_server.ptel_port();
  for (auto _ : state) {
    const Bound kind = pipes ? Bound::answer_loop : std::strcmp(compression, "NONE") == 0 ? Bound::tcp_copy : Bound::inflate;
    FetchResult r = fetch_in_child(f, port, compression, kind);
    if (!r.ok) {
      fail(state, r.error);
      return;
    }
    state.SetIterationTime(r.transfer_seconds);
    const double mb = static_cast<double>(f.file.size()) / 1e6;
    const std::string m = mode;
    record(m + "/transfer_mbps", mb / r.transfer_seconds);
    record(m + "/bound_mbps", mb / r.bound_seconds);
    record(m + "/paired_ratio", r.paired_ratio);
    record(m + "/section_ratio", r.section_ratio);
    record(m + "/section_mbps", mb / r.section_seconds);
    record(m + "/first_mbps", mb / r.first_seconds);
    if (heap_meter_available()) record(m + "/peak_bytes", r.peak_bytes);
    state.counters["transfer_MB/s"] = mb / r.transfer_seconds;
    state.counters[pipes ? "answer_loop_MB/s" : !std::strcmp(compression, "NONE") ? "tcp_copy_MB/s" : "zlib_inflate_MB/s"] =
        mb / r.bound_seconds;
    state.counters["section_ratio"] = r.section_ratio;
    state.counters["getsection_MB/s"] = mb / r.section_seconds;
    state.counters["first_getsection_MB/s"] = mb / r.first_seconds;
    state.counters["peak_MiB"] = r.peak_bytes / (1 << 20);
  }
  state.SetBytesProcessed(static_cast<int64_t>(f.file.size()));
}

// The bounds on their own, for the record: the TCP copy, and inflate into
// a fresh buffer and into one used before (zlib's speed alone).
void BM_Bounds(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.start()) {
    fail(state, f.error);
    return;
  }
  std::unique_ptr<Bytef[]> used(new Bytef[f.file.size()]);
  double tcp = 1e30, fresh = 1e30, again = 1e30;
  for (auto _ : state) {
    std::string error;
    tcp = std::min(tcp, tcp_copy_seconds(f.copy_sender.port(), f.file.size(), &error));
    fresh = std::min(fresh, fresh_inflate_seconds(f, &error));
    again = std::min(again, inflate_seconds(f, used.get(), &error));
    if (!error.empty()) {
      fail(state, error);
      return;
    }
    state.SetIterationTime(tcp);
  }
  const double mb = static_cast<double>(f.file.size()) / 1e6;
  state.counters["tcp_copy_MB/s"] = mb / tcp;
  state.counters["inflate_MB/s"] = mb / fresh;
  state.counters["inflate_reused_buffer_MB/s"] = mb / again;
  state.counters["compressed_MiB"] = static_cast<double>(f.packed.size()) / (1 << 20);
  record("tcp_copy_mbps", mb / tcp);
  record("zlib_inflate_mbps", mb / fresh);
  record("zlib_inflate_reused_mbps", mb / again);
}

}  // namespace

void register_fetch_benchmarks() {
  benchmark::RegisterBenchmark("fetch_bounds", BM_Bounds)
      ->UseManualTime()
      ->Iterations(repetitions())
      ->Unit(benchmark::kMillisecond);
  for (const char *mode : {"pipes", "tresk3_plain", "tresk3_compressed"})
    benchmark::RegisterBenchmark((std::string("fetch_") + mode).c_str(),
                                 [mode](benchmark::State &st) { run_fetch(st, mode); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void stop_fetch_servers() {
  fixture().pipes_server.stop();
  fixture().tresk3_server.stop();
  fixture().copy_sender.stop();
  fixture().answer_server.stop();
}

}  // namespace kivbench
