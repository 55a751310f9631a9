// Ports that tests running at the same time cannot take from each other.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

namespace kivtest {

// A port on 127.0.0.1 that refuses every connection for the rest of the test
// program: bound and never listened on, so that no other socket can bind it
// or be given it as the local port of a connection.
uint16_t dead_port();

// A port on 127.0.0.1 that no other socket is given while this is alive and
// that refuses connections until someone listens on it: a server told its
// port in advance that binds with SO_REUSEADDR, as ours do, can still take it
// (a socket bound for reuse that does not listen bars no other such socket).
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort &) = delete;
  ReservedPort &operator=(const ReservedPort &) = delete;
  uint16_t port() const { return port_; }

 private:
  intptr_t fd_ = -1;
  uint16_t port_ = 0;
};

#ifndef _WIN32
// A listener on 127.0.0.1 whose backlog is full: further handshakes go
// unanswered, so a connect to its port waits out its own limit. (Windows
// answers them with a reset.)
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener &) = delete;
  UnansweredListener &operator=(const UnansweredListener &) = delete;
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};
#endif

}  // namespace kivtest
