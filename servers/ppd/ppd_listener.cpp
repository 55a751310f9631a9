#include "ppd_listener.h"

#include <arpa/inet.h>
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
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ppd_faults.h"
#include "ppd_session.h"

namespace {

struct Client {
  int fd;
  char peer[32];
  int64_t accepted_ms = 0;
  PpdSessionWatch watch;
  std::atomic<bool> finished{false};
  bool dropped = false;  // shut down by the accept loop; its thread ends on its own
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

// A send gives up after two time-outs in a row: each waits half the limit.
void limit_untaken_reply(int fd, int seconds) {
  long half_ms = seconds * 500L;
  timeval limit{half_ms / 1000, (half_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void drop(Client &client, const char *why) {
  client.dropped = true;
  ::shutdown(client.fd, SHUT_RDWR);
  std::fprintf(stderr, "ppd-server: %s dropped: %s\n", client.peer, why);
}

// Ends the requests past their deadline; the poll time-out until the next
// check. Deadlines that sessions set later lie a whole limit ahead, so
// looking once per limit is soon enough.
int drop_late_requests(std::list<std::unique_ptr<Client>> &clients, const PpdServerOptions &options) {
  const int64_t now = ppd_clock_ms();
  int64_t wait = int64_t{options.request_timeout_s} * 1000;
  std::string why = "request not complete within " + std::to_string(options.request_timeout_s) + " s";
  for (auto &client : clients) {
    int64_t deadline = client->watch.deadline_ms;
    if (client->dropped || client->finished || deadline == 0) continue;
    if (now >= deadline) {
      drop(*client, why.c_str());
    } else {
      wait = std::min(wait, deadline - now);
    }
  }
  return static_cast<int>(wait);
}

int clients_served(const std::list<std::unique_ptr<Client>> &clients) {
  int n = 0;
  for (const auto &client : clients)
    if (!client->dropped && !client->finished) ++n;
  return n;
}

// Drops the oldest client that never had a reply; false when every one had.
bool make_room(std::list<std::unique_ptr<Client>> &clients) {
  Client *oldest = nullptr;
  for (auto &client : clients) {
    if (client->dropped || client->finished || client->watch.answered) continue;
    if (!oldest || client->accepted_ms < oldest->accepted_ms) oldest = client.get();
  }
  if (!oldest) return false;
  drop(*oldest, "to admit a new client, it never completed a request");
  return true;
}

void reap(std::list<std::unique_ptr<Client>> &clients) {
  for (auto it = clients.begin(); it != clients.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

int run_ppd_listener(const PpdServerOptions &options, int stop_fd) {
  int port = 0;
  int listen_fd = open_listener(options, &port);
  if (listen_fd < 0) return 1;
  std::printf("listening on %s port %d\n", options.bind.c_str(), port);
  std::fflush(stdout);

  std::list<std::unique_ptr<Client>> clients;
  long accepted = 0;
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, drop_late_requests(clients, options)) < 0) {
      if (errno == EINTR) continue;
      std::perror("ppd-server: poll");
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap(clients);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    std::snprintf(client->peer, sizeof client->peer, "%s:%u", address, ntohs(peer.sin_port));
    if (clients_served(clients) >= options.max_clients && !make_room(clients)) {
      std::fprintf(stderr, "ppd-server: %s turned away, %d clients are served\n", client->peer,
                   options.max_clients);
      ::close(fd);
      continue;
    }
    limit_untaken_reply(fd, options.request_timeout_s);
    client->accepted_ms = ppd_clock_ms();
    // Replies go out frame by frame: no frame waits for the client's
    // delayed acknowledgement of the one before.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (options.faults.any()) client->faulty = std::make_unique<PpdFaultySender>(options.faults, accepted);
    ++accepted;
    Client *c = client.get();
    const PpdSessionLimits limits{options.idle_timeout_s, options.request_timeout_s};
    c->thread = std::thread([c, limits] {
      serve_ppd_client(c->fd, c->peer, limits, &c->watch, c->faulty.get());
      ::shutdown(c->fd, SHUT_RDWR);
      c->finished = true;
    });
    clients.push_back(std::move(client));
  }

  ::close(listen_fd);
  // Wakes every session blocked in a receive; each then ends on its own.
  for (auto &client : clients)
    if (!client->finished) ::shutdown(client->fd, SHUT_RDWR);
  for (auto &client : clients) {
    client->thread.join();
    ::close(client->fd);
  }
  std::fprintf(stderr, "ppd-server: stopped\n");
  return 0;
}
