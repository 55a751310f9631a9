// Blocking sockets on 127.0.0.1 for tests and benchmarks that speak
// to a server byte by byte (POSIX).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivtest {

// A socket listening on 127.0.0.1 at a free port, which goes to *port, or
// -1 when none could be had.
int listen_loopback(uint16_t *port, int backlog = 64);
// A connected socket to 127.0.0.1:port with Nagle off, or -1. With
// receive_limit_s > 0 a receive gives up after that many seconds, so that a
// server that stops answering fails the test instead of hanging it.
int connect_loopback(uint16_t port, int receive_limit_s = 0);
// All n bytes sent (never raising SIGPIPE), or false.
bool send_all(int fd, const void *data, std::size_t n);
// Exactly n bytes received, or false when the peer ended, failed or the
// receive limit passed first.
bool recv_all(int fd, void *data, std::size_t n);

}  // namespace kivtest
