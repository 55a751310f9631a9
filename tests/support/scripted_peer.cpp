#include "scripted_peer.h"

#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using sock_t = SOCKET;
static int close_sock(intptr_t s) { return closesocket(static_cast<SOCKET>(s)); }
static long pending_bytes(intptr_t s) {
  u_long n = 0;
  return ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &n) == 0 ? static_cast<long>(n) : -1;
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using sock_t = int;
static int close_sock(intptr_t s) { return ::close(static_cast<int>(s)); }
static long pending_bytes(intptr_t s) {
  int n = 0;
  return ::ioctl(static_cast<int>(s), FIONREAD, &n) == 0 ? n : -1;
}
#endif

#include <cstdio>
#include <cstring>

namespace kivtest {

namespace {
constexpr int kStepLimitMs = 10000;  // a script step that waits longer has failed
std::atomic<ScriptedPeer *> g_active{nullptr};

// select for reading with a limit; true when readable.
bool readable(intptr_t s, int ms) {
  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(static_cast<sock_t>(s), &rs);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::select(static_cast<int>(s) + 1, &rs, nullptr, nullptr, &tv) > 0;
}
}  // namespace

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string hex(const Bytes &b) {
  std::string out;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    out += buf;
  }
  return out;
}

ScriptedPeer::ScriptedPeer() {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  sock_t s = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  ::listen(s, 8);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  listener_ = static_cast<intptr_t>(s);
  g_active = this;
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) finish();
  close_connection();
  close_sock(listener_);
  ScriptedPeer *self = this;
  g_active.compare_exchange_strong(self, nullptr);
}

ScriptedPeer *ScriptedPeer::active() { return g_active; }

ScriptedPeer &ScriptedPeer::accept() {
  steps_.push_back({Step::accept, {}, 0, "accept"});
  return *this;
}
ScriptedPeer &ScriptedPeer::expect(Bytes bytes, std::string what) {
  steps_.push_back({Step::expect, std::move(bytes), 0, std::move(what)});
  return *this;
}
ScriptedPeer &ScriptedPeer::expect_any(std::size_t n) {
  steps_.push_back({Step::expect_any, {}, n, "any bytes"});
  return *this;
}
ScriptedPeer &ScriptedPeer::send(Bytes bytes) {
  steps_.push_back({Step::send, std::move(bytes), 0, "send"});
  return *this;
}
ScriptedPeer &ScriptedPeer::expect_close() {
  steps_.push_back({Step::expect_close, {}, 0, "client close"});
  return *this;
}
ScriptedPeer &ScriptedPeer::close() {
  steps_.push_back({Step::close, {}, 0, "close"});
  return *this;
}

ScriptedPeer &ScriptedPeer::pause(int ms) {
  steps_.push_back({Step::pause, {}, static_cast<std::size_t>(ms), "pause"});
  return *this;
}

void ScriptedPeer::start() {
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

std::vector<std::string> ScriptedPeer::finish() {
  if (thread_.joinable()) thread_.join();
  close_connection();
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

Bytes ScriptedPeer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool ScriptedPeer::idle() const {
  if (done_ || !started_) return true;
  if (!waiting_) return false;
  intptr_t c = conn_;
  // Waiting in accept: a client already queued on the listener is not served yet.
  if (c == -1) return !readable(listener_, 0);
  return pending_bytes(c) == 0;
}

void ScriptedPeer::problem(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back(std::move(text));
}

void ScriptedPeer::close_connection() {
  intptr_t c = conn_.exchange(-1);
  if (c != -1) close_sock(c);
}

bool ScriptedPeer::read_exact(uint8_t *out, std::size_t n, std::size_t step) {
  std::size_t done = 0;
  while (done < n) {
    waiting_ = true;
    bool ready = readable(conn_, kStepLimitMs);
    waiting_ = false;
    if (!ready) {
      problem("step " + std::to_string(step) + ": timed out after " + std::to_string(done) + " of " +
              std::to_string(n) + " bytes");
      return false;
    }
    long r = ::recv(static_cast<sock_t>(conn_.load()), reinterpret_cast<char *>(out + done),
                    static_cast<int>(n - done), 0);
    if (r <= 0) {
      problem("step " + std::to_string(step) + ": client closed after " + std::to_string(done) + " of " +
              std::to_string(n) + " bytes");
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.insert(received_.end(), out + done, out + done + r);
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

void ScriptedPeer::run() {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const Step &step = steps_[i];
    const std::string where = "step " + std::to_string(i) + " (" + step.what + ")";
    bool ok = true;
    switch (step.kind) {
      case Step::accept: {
        close_connection();
        waiting_ = true;
        bool ready = readable(listener_, kStepLimitMs);
        waiting_ = false;
        if (!ready) {
          problem(where + ": no connection");
          ok = false;
          break;
        }
        sock_t c = ::accept(static_cast<sock_t>(listener_), nullptr, nullptr);
        conn_ = static_cast<intptr_t>(c);
        ++connections_;
        break;
      }
      case Step::expect: {
        Bytes got(step.bytes.size());
        ok = read_exact(got.data(), got.size(), i);
        if (ok && got != step.bytes) {
          problem(where + ": expected " + hex(step.bytes) + " got " + hex(got));
          ok = false;
        }
        break;
      }
      case Step::expect_any: {
        Bytes got(step.count);
        ok = read_exact(got.data(), got.size(), i);
        break;
      }
      case Step::send:
        if (::send(static_cast<sock_t>(conn_.load()), reinterpret_cast<const char *>(step.bytes.data()),
                   static_cast<int>(step.bytes.size()), 0) != static_cast<long>(step.bytes.size())) {
          problem(where + ": send failed");
          ok = false;
        }
        break;
      case Step::expect_close: {
        waiting_ = true;
        bool ready = readable(conn_, kStepLimitMs);
        waiting_ = false;
        char byte;
        if (!ready || ::recv(static_cast<sock_t>(conn_.load()), &byte, 1, 0) > 0) {
          problem(where + ": the client did not close");
          ok = false;
        }
        break;
      }
      case Step::close:
        close_connection();
        break;
      case Step::pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
        break;
    }
    if (!ok) break;
  }
  close_connection();
  done_ = true;
}

}  // namespace kivtest
