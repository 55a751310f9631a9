#include "ports.h"

#ifdef _WIN32
#include <winsock2.h>
using socklen_t = int;
static SOCKET native(intptr_t s) { return static_cast<SOCKET>(s); }
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
static int native(intptr_t s) { return static_cast<int>(s); }
#endif

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

using namespace kiv;

namespace kivtest {

namespace {

// A socket bound to an ephemeral port of 127.0.0.1, or -1.
intptr_t bound_socket(bool reuse, uint16_t *port) {
  plat::sockets_startup();
  plat::Socket s = plat::tcp_socket();
  if (s == plat::invalid_socket) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if ((reuse && plat::set_reuseaddr(s, true) != 0) ||
      ::bind(native(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::getsockname(native(s), reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    plat::close_socket(s);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return s;
}

[[noreturn]] void no_port() {
  std::fprintf(stderr, "kivtest: cannot bind a socket on 127.0.0.1\n");
  std::abort();
}

}  // namespace

// The sockets stay open until the program ends.
uint16_t dead_port() {
  uint16_t port = 0;
  if (bound_socket(false, &port) < 0) no_port();
  return port;
}

ReservedPort::ReservedPort() {
  fd_ = bound_socket(true, &port_);
  if (fd_ < 0) no_port();
}

ReservedPort::~ReservedPort() { plat::close_socket(fd_); }

#ifndef _WIN32
UnansweredListener::UnansweredListener() {
  listener_ = static_cast<int>(bound_socket(false, &port_));
  if (listener_ < 0 || ::listen(listener_, 0) != 0) no_port();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port_);
  // More handshakes than a backlog of 0 holds.
  for (int k = 0; k < 4; ++k) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    fillers_.push_back(f);
  }
}

UnansweredListener::~UnansweredListener() {
  for (int f : fillers_) ::close(f);
  ::close(listener_);
}
#endif

}  // namespace kivtest
