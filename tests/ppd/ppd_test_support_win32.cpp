// The PPD test helpers' loopback sockets under Wine: through Windows Sockets.
#include "ppd_test_support.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace ppdtest {

namespace {

// Windows Sockets is started once for the helpers of the whole process.
void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

bool readable(int fd, int timeout_ms) {
  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(static_cast<SOCKET>(fd), &rs);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, &rs, nullptr, nullptr, &tv) > 0;
}

}  // namespace

Listener::Listener(const char *address, uint16_t port) {
  start_sockets();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return;
  }
  fd_ = static_cast<int>(s);
  port_ = ntohs(sa.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
}

int Listener::accept_one(int timeout_ms) {
  if (!readable(fd_, timeout_ms)) return -1;
  SOCKET s = ::accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

std::string read_all(int fd, int timeout_ms) {
  std::string out;
  while (readable(fd, timeout_ms)) {
    char buf[4096];
    int n = ::recv(static_cast<SOCKET>(fd), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void send_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = ::send(static_cast<SOCKET>(fd), bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool peer_closed(int fd, int timeout_ms) {
  if (!readable(fd, timeout_ms)) return false;
  char c;
  return ::recv(static_cast<SOCKET>(fd), &c, 1, MSG_PEEK) == 0;
}

int connect_to(const char *address, uint16_t port) {
  start_sockets();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }

bool socket_pair(int fds[2]) {
  Listener listener("127.0.0.1", 0);
  if (!listener.ok()) return false;
  fds[0] = connect_to("127.0.0.1", listener.port());
  fds[1] = fds[0] < 0 ? -1 : listener.accept_one();
  if (fds[1] >= 0) return true;
  if (fds[0] >= 0) close_socket(fds[0]);
  fds[0] = -1;
  return false;
}

}  // namespace ppdtest
