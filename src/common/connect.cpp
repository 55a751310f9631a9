#include "common/connect.h"

#include <climits>

namespace kiv {

namespace {

bool dotted_quad(const char *name) {
  int groups = 0;
  for (const char *p = name;; ++p) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (++groups == 4) return *p == '\0';
    if (*p != '.') return false;
  }
}

// A fresh TCP socket without the small-segment delay.
plat::Socket fresh_socket(CmnConnectObserver &observer) {
  plat::Socket s = plat::tcp_socket();
  if (s == plat::invalid_socket) {
    observer.socket_failed(plat::socket_error());
    return s;
  }
  plat::set_nodelay(s, true);
  return s;
}

}  // namespace

bool CmnResolveHost(const char *name, uint32_t *addr, CmnConnectObserver *observer) {
  if (dotted_quad(name)) return plat::parse_ipv4(name, addr);
  if (observer) observer->looking_up(name);
  if (plat::resolve_ipv4(name, addr)) return true;
  if (observer) observer->lookup_failed(plat::socket_error());
  return false;
}

plat::Socket CmnConnect(uint32_t addr, uint16_t port, int attempts, int32_t limit_seconds,
                        CmnConnectObserver &observer, CmnConnectFailure *failure) {
  const int limit_ms = limit_seconds <= 0 ? -1 : limit_seconds > INT_MAX / 1000 ? INT_MAX : limit_seconds * 1000;
  *failure = CmnConnectFailure::none;
  observer.creating_socket();
  plat::Socket s = fresh_socket(observer);
  if (s == plat::invalid_socket) {
    *failure = CmnConnectFailure::socket;
    return s;
  }
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    observer.attempt(attempt, attempts);
    if (plat::connect_within(s, addr, port, limit_ms) == 0) {
      observer.established();
      return s;
    }
    observer.attempt_failed(plat::socket_error());
    if (attempt == attempts) break;
    plat::sleep_ms(static_cast<uint32_t>(attempt < 3 ? attempt : 3) * 1000);
    // A socket whose connect failed or is still under way cannot be
    // connected again everywhere: every attempt gets a fresh one.
    plat::close_socket(s);
    s = fresh_socket(observer);
    if (s == plat::invalid_socket) {
      *failure = CmnConnectFailure::socket;
      return s;
    }
  }
  observer.gave_up();
  plat::shutdown_socket(s);
  plat::close_socket(s);
  *failure = CmnConnectFailure::connect;
  return plat::invalid_socket;
}

}  // namespace kiv
