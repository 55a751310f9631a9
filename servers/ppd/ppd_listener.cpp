#include "ppd_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "ppd_faults.h"
#include "ppd_session.h"

namespace {

struct Client {
  int fd = -1;
  char peer[32] = "?";
  int64_t accepted_ms = 0;
  PpdSessionWatch watch;
  std::atomic<bool> finished{false};
  bool dropped = false;  // told to stop by the accept loop; its thread ends on its own
  std::thread thread;
  std::unique_ptr<PpdFaultySender> faulty;  // tests only
};

int open_listener(const PpdServerOptions &options, int *port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1) {
    std::fprintf(stderr, "ppd-server: not an IPv4 address: %s\n", options.bind.c_str());
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("ppd-server: socket");
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::fprintf(stderr, "ppd-server: cannot listen on %s port %d: %s\n", options.bind.c_str(), options.port,
                 std::strerror(errno));
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The sessions of the server. A session holds its thread, its files and at
// most one reply until the thread ends, dropped or not, so max_clients
// bounds them all: a client dropped to make room keeps its slot until its
// session has stopped. An ending session writes a byte into the wake pipe.
class Sessions {
 public:
  explicit Sessions(const PpdServerOptions &options) : options_(options) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~Sessions() {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  Sessions(const Sessions &) = delete;
  Sessions &operator=(const Sessions &) = delete;

  bool ok() const { return wake_[0] >= 0; }
  int wake_fd() const { return wake_[0]; }

  // Sessions whose thread has not been joined yet.
  int working() const { return static_cast<int>(clients_.size()); }
  // Whether a dropped session has yet to end.
  bool ending() const {
    for (const auto &client : clients_)
      if (client->dropped && !client->finished) return true;
    return false;
  }

  // Drops the oldest client that never had a reply; false when every one had.
  bool make_room() {
    Client *oldest = nullptr;
    for (auto &client : clients_) {
      if (client->dropped || client->finished || client->watch.answered) continue;
      if (!oldest || client->accepted_ms < oldest->accepted_ms) oldest = client.get();
    }
    if (!oldest) return false;
    drop(*oldest, "to admit a new client, it never completed a request");
    return true;
  }

  // Ends the requests past their deadline; the poll time-out until the next
  // check. Deadlines that sessions set later lie a whole limit ahead, so
  // looking once per limit is soon enough.
  int drop_late_requests() {
    const int64_t now = ppd_clock_ms();
    int64_t wait = int64_t{options_.request_timeout_s} * 1000;
    char why[64];
    std::snprintf(why, sizeof why, "request not complete within %d s", options_.request_timeout_s);
    for (auto &client : clients_) {
      int64_t deadline = client->watch.deadline_ms;
      if (client->dropped || client->finished || deadline == 0) continue;
      if (now >= deadline) {
        drop(*client, why);
      } else {
        wait = std::min(wait, deadline - now);
      }
    }
    return static_cast<int>(wait);
  }

  // Joins the sessions that have ended.
  void reap() {
    char bytes[64];
    while (::read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        ::close((*it)->fd);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Starts the session of a new client on a thread of its own. Throws when
  // no thread (std::system_error) or no memory (std::bad_alloc) is to be
  // had; fd is then the caller's to close.
  void start(int fd, const char *peer, long index) {
    clients_.push_back(std::make_unique<Client>());
    Client *c = clients_.back().get();
    c->fd = fd;
    std::snprintf(c->peer, sizeof c->peer, "%s", peer);
    c->accepted_ms = ppd_clock_ms();
    try {
      if (options_.faults.any()) c->faulty = std::make_unique<PpdFaultySender>(options_.faults, index);
      const PpdSessionLimits limits{options_.idle_timeout_s, options_.request_timeout_s};
      const int wake = wake_[1];
      c->thread = std::thread([c, limits, wake] {
        try {
          serve_ppd_client(c->fd, c->peer, limits, &c->watch, c->faulty.get());
        } catch (const std::exception &e) {
          std::fprintf(stderr, "ppd-server: %s session ended: %s\n", c->peer, e.what());
        }
        ::shutdown(c->fd, SHUT_RDWR);
        c->finished = true;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &byte, 1);
      });
    } catch (...) {
      clients_.pop_back();
      throw;
    }
  }

  // Tells every session to stop, wakes those blocked in a receive or a send,
  // and waits for them.
  void stop_all() {
    for (auto &client : clients_) {
      client->watch.stop = true;
      if (!client->finished) ::shutdown(client->fd, SHUT_RDWR);
    }
    for (auto &client : clients_) {
      client->thread.join();
      ::close(client->fd);
    }
    clients_.clear();
  }

 private:
  static void drop(Client &client, const char *why) {
    client.dropped = true;
    client.watch.stop = true;
    ::shutdown(client.fd, SHUT_RDWR);
    std::fprintf(stderr, "ppd-server: %s dropped: %s\n", client.peer, why);
  }

  const PpdServerOptions &options_;
  std::list<std::unique_ptr<Client>> clients_;
  int wake_[2] = {-1, -1};
};

// A failed accept (out of descriptors, say) leaves the connection waiting:
// the loop pauses instead of spinning on it, and says so once.
void pause_after_failed_accept(bool *failing) {
  if (!*failing) std::fprintf(stderr, "ppd-server: accept: %s\n", std::strerror(errno));
  *failing = true;
  ::poll(nullptr, 0, 100);
}

}  // namespace

int run_ppd_listener(const PpdServerOptions &options, int stop_fd) {
  Sessions sessions(options);
  if (!sessions.ok()) {
    std::perror("ppd-server: pipe");
    return 1;
  }
  int port = 0;
  int listen_fd = open_listener(options, &port);
  if (listen_fd < 0) return 1;
  std::printf("listening on %s port %d\n", options.bind.c_str(), port);
  std::fflush(stdout);

  long accepted = 0;
  bool accept_failing = false;
  for (;;) {
    sessions.reap();
    const bool full = sessions.working() >= options.max_clients;
    // Every slot is taken and a dropped session has yet to end: the next
    // client waits in the backlog until it has.
    const bool await_slot = full && sessions.ending();
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {sessions.wake_fd(), POLLIN, 0}, {await_slot ? -1 : listen_fd, POLLIN, 0}};
    if (::poll(fds, 3, sessions.drop_late_requests()) < 0) {
      if (errno == EINTR) continue;
      std::perror("ppd-server: poll");
      break;
    }
    if (fds[0].revents) break;
    // A session that ended frees its slot first.
    if (fds[1].revents || !(fds[2].revents & POLLIN)) continue;
    // Room is made before the newcomer is taken in; it is accepted once the
    // dropped session has ended.
    if (full && sessions.make_room()) continue;

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) pause_after_failed_accept(&accept_failing);
      continue;
    }
    accept_failing = false;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    char name[32];
    std::snprintf(name, sizeof name, "%s:%u", address, ntohs(peer.sin_port));
    if (full) {
      std::fprintf(stderr, "ppd-server: %s turned away, %d clients are served\n", name, options.max_clients);
      ::close(fd);
      continue;
    }
    // Replies go out frame by frame: no frame waits for the client's
    // delayed acknowledgement of the one before.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
      sessions.start(fd, name, accepted);
      ++accepted;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "ppd-server: %s refused: cannot start its session: %s\n", name, e.what());
      ::close(fd);
    }
  }

  ::close(listen_fd);
  sessions.stop_all();
  std::fprintf(stderr, "ppd-server: stopped\n");
  return 0;
}
