#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace kivtest {

namespace {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void relay_failed(const char *what) {
  std::perror(what);
  std::abort();
}

void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

struct Chunk {
  int64_t due_us;
  std::string bytes;
  std::size_t sent = 0;
};

// One direction of a connection: what was read from `from` and waits to go
// to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  bool ended = false;  // `from` closed; `to` is shut down once the queue is empty
  bool shut = false;

  bool due(int64_t now) const { return !queue.empty() && queue.front().due_us <= now; }
};

struct Link {
  Direction up;    // client to server
  Direction down;  // server to client
  std::string tail;  // the client's last bytes, to find a needle across chunks
  bool stalled = false;
  bool closed = false;

  void close() {
    if (closed) return;
    ::close(up.from);
    ::close(up.to);
    closed = true;
  }
};

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads what has come; false when the other side ended the stream.
bool read_into(Direction &d, std::string *got) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
    if (n > 0) {
      got->append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Sends what is due; false when the receiving side is gone.
bool write_due(Direction &d, int64_t now) {
  while (d.due(now)) {
    Chunk &c = d.queue.front();
    ssize_t n = ::send(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.sent += static_cast<std::size_t>(n);
    if (c.sent < c.bytes.size()) return true;
    d.queue.pop_front();
  }
  if (d.ended && d.queue.empty() && !d.shut) {
    ::shutdown(d.to, SHUT_WR);
    d.shut = true;
  }
  return true;
}

}  // namespace

Relay::Relay(uint16_t target_port) : target_{target_port} {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) relay_failed("relay socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
    relay_failed("relay listen");
  port_ = ntohs(sa.sin_port);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) relay_failed("relay pipe");
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

int Relay::connections_settled() const {
  // Nothing waits to be accepted, twice with a moment between.
  for (int calm = 0, round = 0; calm < 2 && round < 500; ++round) {
    pollfd p{listener_, POLLIN, 0};
    calm = ::poll(&p, 1, 0) == 0 ? calm + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return connections_;
}

void Relay::fault_on(std::string needle, Fault fault) {
  std::lock_guard<std::mutex> guard(fault_lock_);
  needle_ = std::move(needle);
  fault_ = fault;
}

void Relay::run() {
  std::vector<std::unique_ptr<Link>> links;
  for (;;) {
    const int64_t now = now_us();
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    std::vector<std::pair<Link *, Direction *>> owners;
    int64_t next_due = -1;
    for (auto &link : links) {
      if (link->closed || link->stalled) continue;
      for (Direction *d : {&link->up, &link->down}) {
        short events = d->ended ? 0 : POLLIN;
        if (d->due(now)) events |= POLLOUT;
        if (!d->queue.empty() && !d->due(now) && (next_due < 0 || d->queue.front().due_us < next_due))
          next_due = d->queue.front().due_us;
        fds.push_back({d->from, static_cast<short>(events & POLLIN), 0});
        owners.emplace_back(link.get(), d);
        fds.push_back({d->to, static_cast<short>(events & POLLOUT), 0});
        owners.emplace_back(link.get(), nullptr);
      }
    }
    int timeout_ms = next_due < 0 ? -1 : static_cast<int>((next_due - now + 999) / 1000);
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) relay_failed("relay poll");
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        int server = connect_to(target_);
        if (server < 0) {
          ::close(client);
        } else {
          int one = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          make_nonblocking(client);
          make_nonblocking(server);
          auto link = std::make_unique<Link>();
          link->up.from = link->down.to = client;
          link->up.to = link->down.from = server;
          links.push_back(std::move(link));
          ++connections_;
        }
      }
    }
    const int64_t later = now_us();
    for (std::size_t i = 2; i < fds.size(); i += 2) {
      Link *link = owners[i - 2].first;
      Direction *d = owners[i - 2].second;
      if (link->closed || link->stalled) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string got;
        bool open = read_into(*d, &got);
        if (d == &link->up && !got.empty()) {
          std::lock_guard<std::mutex> guard(fault_lock_);
          if (fault_ != Fault::none && !needle_.empty()) {
            std::string seen = link->tail + got;
            if (seen.find(needle_) != std::string::npos) {
              ++faults_;
              if (fault_ == Fault::cut)
                link->close();
              else
                link->stalled = true;
              continue;
            }
            link->tail = seen.size() > needle_.size() ? seen.substr(seen.size() - needle_.size()) : seen;
          }
        }
        if (!got.empty()) d->queue.push_back({later + delay_us_, std::move(got)});
        if (!open) d->ended = true;
      }
    }
    const int64_t send_time = now_us();
    for (auto &link : links) {
      if (link->closed || link->stalled) continue;
      if (!write_due(link->up, send_time) || !write_due(link->down, send_time)) link->close();
      if (link->up.shut && link->down.shut) link->close();
    }
  }
  for (auto &link : links) link->close();
}

}  // namespace kivtest
