#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>

#include "loopback_socket.h"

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

// Bytes read at one moment, or the end of the stream (empty, end set).
struct Chunk {
  int64_t due_us;
  int step;
  std::string bytes;
  bool end = false;
  std::size_t sent = 0;
};

// One direction of a connection: what was read from `from` and waits to go
// to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  bool ended = false;  // `from` closed: nothing more is read
  bool shut = false;   // the end went on to `to`

  bool due(int64_t now) const { return !queue.empty() && queue.front().due_us <= now; }
};

// One receive of what has come, so that a stream goes on in pieces as it
// came; false when the other side ended the stream.
bool read_once(Direction &d, std::string *got) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
    if (n > 0) {
      got->assign(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

struct Relay::Link {
  Direction up;    // client to server
  Direction down;  // server to client
  int64_t accepted_us = 0;
  int connect_step = 0;
  int server_step = -1;  // the step of the latest client bytes the server got; -1: none yet
  std::string tail;      // the client's last bytes, to find a needle across chunks
  bool stalled = false;
  bool closed = false;

  void close() {
    if (closed) return;
    ::close(up.from);
    ::close(up.to);
    closed = true;
  }
};

Relay::Relay(uint16_t target_port) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) relay_failed("relay pipe");
  first_port_ = listen_on(target_port);
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  stopping_ = true;
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  for (const Route &r : routes_) ::close(r.listener);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

uint16_t Relay::listen_on(uint16_t target_port) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  if (listener < 0) relay_failed("relay listen");
  std::lock_guard<std::mutex> guard(lock_);
  routes_.push_back({listener, target_port});
  return port;
}

uint16_t Relay::add_route(uint16_t target_port) {
  uint16_t port = listen_on(target_port);
  char wake = 0;
  (void)!::write(wake_[1], &wake, 1);
  return port;
}

void Relay::set_target(uint16_t port) {
  std::lock_guard<std::mutex> guard(lock_);
  routes_.front().target = port;
}

int Relay::connections_settled() const {
  std::vector<pollfd> listeners;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Route &r : routes_) listeners.push_back({r.listener, POLLIN, 0});
  }
  // Nothing waits to be accepted, twice with a moment between.
  for (int calm = 0, round = 0; calm < 2 && round < 500; ++round) {
    for (pollfd &p : listeners) p.revents = 0;
    calm = ::poll(listeners.data(), listeners.size(), 0) == 0 ? calm + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return connections_;
}

void Relay::fault_on(std::string needle, Fault fault) {
  std::lock_guard<std::mutex> guard(lock_);
  needle_ = std::move(needle);
  fault_ = fault;
}

Relay::Traffic Relay::traffic() const {
  std::lock_guard<std::mutex> guard(lock_);
  Traffic t = traffic_;
  t.round_trips = client_step_ - base_step_;
  return t;
}

void Relay::reset_traffic() {
  std::lock_guard<std::mutex> guard(lock_);
  base_step_ = client_step_;
  traffic_ = Traffic{};
}

void Relay::accept_on(std::size_t route, int64_t now, std::vector<std::unique_ptr<Link>> *links) {
  Route r;
  {
    // The target as it is now: it may have changed while the thread waited.
    std::lock_guard<std::mutex> guard(lock_);
    r = routes_[route];
  }
  int client = ::accept4(r.listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  int server = connect_loopback(r.target);
  if (server < 0) {
    ::close(client);
    return;
  }
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  make_nonblocking(client);
  make_nonblocking(server);
  auto link = std::make_unique<Link>();
  link->up.from = link->down.to = client;
  link->up.to = link->down.from = server;
  link->accepted_us = now;
  {
    std::lock_guard<std::mutex> guard(lock_);
    link->connect_step = ++client_step_;
    ++traffic_.connects;
  }
  links->push_back(std::move(link));
  ++connections_;
}

// Sends what is due in both directions, keeping the steps; closes the link
// when a receiving side is gone or both ends have gone through.
void Relay::forward(Link &link, int64_t now) {
  for (Direction *d : {&link.up, &link.down}) {
    while (d->due(now)) {
      Chunk &c = d->queue.front();
      if (c.end) {
        ::shutdown(d->to, SHUT_WR);
        d->shut = true;
        d->queue.pop_front();
        continue;
      }
      if (c.sent == 0) {
        std::lock_guard<std::mutex> guard(lock_);
        if (d == &link.up)
          link.server_step = std::max(link.server_step, c.step);
        else
          client_step_ = std::max(client_step_, c.step);
      }
      ssize_t n = ::send(d->to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        link.close();
        return;
      }
      c.sent += static_cast<std::size_t>(n);
      if (c.sent < c.bytes.size()) break;
      d->queue.pop_front();
    }
  }
  if (link.up.shut && link.down.shut) link.close();
}

void Relay::run() {
  // A chunk goes when it is due, not up to the default 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<std::unique_ptr<Link>> links;
  std::vector<Route> routes;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      routes = routes_;
    }
    const int64_t now = now_us();
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    for (const Route &r : routes) fds.push_back({r.listener, POLLIN, 0});
    // Two entries per direction of a live link: its source, its sink.
    std::vector<std::pair<Link *, Direction *>> owners;
    int64_t next_due = -1;
    for (auto &link : links) {
      if (link->closed || link->stalled) continue;
      for (Direction *d : {&link->up, &link->down}) {
        if (!d->queue.empty() && !d->due(now) && (next_due < 0 || d->queue.front().due_us < next_due))
          next_due = d->queue.front().due_us;
        fds.push_back({d->from, static_cast<short>(d->ended ? 0 : POLLIN), 0});
        fds.push_back({d->to, static_cast<short>(d->due(now) ? POLLOUT : 0), 0});
        owners.emplace_back(link.get(), d);
      }
    }
    timespec wait{};
    if (next_due >= 0) {
      const int64_t us = next_due - now;
      wait.tv_sec = us / 1000000;
      wait.tv_nsec = (us % 1000000) * 1000;
    }
    if (::ppoll(fds.data(), fds.size(), next_due < 0 ? nullptr : &wait, nullptr) < 0 && errno != EINTR)
      relay_failed("relay poll");
    if (fds[0].revents) {
      char drained[64];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
      if (stopping_) break;
    }
    const int64_t later = now_us();
    for (std::size_t i = 0; i < routes.size(); ++i)
      if (fds[1 + i].revents & POLLIN) accept_on(i, later, &links);

    const int64_t delay = delay_us_;
    const std::size_t first_link_fd = 1 + routes.size();
    for (std::size_t k = 0; k < owners.size(); ++k) {
      auto [link, d] = owners[k];
      if (link->closed || link->stalled || d->ended) continue;
      if (!(fds[first_link_fd + 2 * k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::string got;
      const bool open = read_once(*d, &got);
      const bool up = d == &link->up;
      if (up && !got.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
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
      // Nothing passes before the handshake would have: the client's bytes
      // a round trip after the accept plus their own way, the server's one
      // more half.
      const int64_t floor = link->accepted_us + (up ? 3 : 4) * delay;
      const int64_t due = std::max(later + delay, floor);
      if (!got.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        const int step = up ? client_step_ : link->server_step < 0 ? link->connect_step : link->server_step + 1;
        (up ? traffic_.client_bytes : traffic_.server_bytes) += got.size();
        d->queue.push_back({due, step, std::move(got)});
      }
      if (!open) {
        d->ended = true;
        d->queue.push_back({due, 0, {}, true});
      }
    }
    const int64_t send_time = now_us();
    for (auto &link : links)
      if (!link->closed && !link->stalled) forward(*link, send_time);
    std::erase_if(links, [](const std::unique_ptr<Link> &link) { return link->closed; });
  }
  for (auto &link : links) link->close();
}

}  // namespace kivtest
