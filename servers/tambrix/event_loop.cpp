#include "event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>

#include "ptel_session.h"
#include "server_log.h"
#include "tresk3_session.h"

namespace tbxsrv {

namespace {

// Pending output above which a connection's input is no longer read, and
// below which a streaming session produces more.
constexpr std::size_t output_high = 1u << 20;
constexpr std::size_t output_low = 256u << 10;
// Time the sessions that stream may take per round of the loop, beyond the
// one step under way when it runs out: a deflate step at the best level
// takes up to a few ms, so a round, and with it every other client's next
// answer, waits at most a few ms for them.
constexpr std::chrono::microseconds production_time{2000};

int g_wake[2] = {-1, -1};
// Set by a signal handler or by another thread (a server run in a test's
// process): lock-free, so safe in both.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) { EventLoop::stop(); }

// The one clock of the loop's time limits.
uint64_t clock_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int open_listener(const std::string &address, int port, int *bound_port, std::string *message) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *message = "bad listen address " + address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    *message = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
               std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *bound_port = ntohs(sa.sin_port);
  return fd;
}

// Raises the process's descriptor limit to what the limits need, so that a
// client within them never meets a failed accept or open.
bool reserve_descriptors(const Limits &limits, std::string *message) {
  rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) != 0) return true;
  const rlim_t needed = static_cast<rlim_t>(limits.descriptors_needed());
  if (nofile.rlim_cur != RLIM_INFINITY && nofile.rlim_cur < needed) {
    if (nofile.rlim_max != RLIM_INFINITY && nofile.rlim_max < needed) {
      *message = "the limits need " + std::to_string(needed) + " file descriptors, the process may open " +
                 std::to_string(nofile.rlim_max) +
                 ": lower --max-connections or --max-connection-files, or raise the limit (ulimit -n)";
      return false;
    }
    nofile.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) {
      *message = std::string("cannot raise the file descriptor limit: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

void EventLoop::stop() {
  g_stop = true;
  if (g_wake[1] >= 0) {
    char c = 0;
    ssize_t ignored = write(g_wake[1], &c, 1);
    (void)ignored;
  }
}

EventLoop::EventLoop(const Options &options) : context_(options), tresk_(context_) {
  context_.pipes.set_listener([this](uint64_t id) {
    for (auto &client : clients_) client->session->on_pipe_event(id);
  });
}

EventLoop::~EventLoop() {
  for (auto &client : clients_) close(client->fd);
  if (ptel_listener_ >= 0) close(ptel_listener_);
  if (tresk3_listener_ >= 0) close(tresk3_listener_);
  if (epoll_ >= 0) close(epoll_);
}

bool EventLoop::watch(int fd, uint32_t events, void *tag, int operation) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  return epoll_ctl(epoll_, operation, fd, &event) == 0;
}

uint32_t EventLoop::wanted_events(const Client &client) const {
  std::size_t pending = pending_output(client);
  uint32_t events = 0;
  if (!client.closing && pending < output_high && !client.session->input_waiting()) events |= EPOLLIN;
  bool stalled = client.stall && client.send_budget == 0;
  if (pending > 0 && !stalled) events |= EPOLLOUT;
  return events;
}

bool EventLoop::start(std::string *message) {
  const Options &o = context_.options;
  if (!reserve_descriptors(o.limits, message)) return false;
  ptel_listener_ = open_listener(o.listen_address, o.port, &ptel_port_, message);
  if (ptel_listener_ < 0) return false;
  std::string registration_text = o.tresk3_register;
  if (o.tresk3_port >= 0) {
    tresk3_listener_ = open_listener(o.listen_address, o.tresk3_port, &tresk3_port_, message);
    if (tresk3_listener_ < 0) return false;
    registration_text = o.tresk3_host + ":" + std::to_string(tresk3_port_);
  }
  if (!registration_text.empty()) {
    Pipe *registration = nullptr;
    if (context_.pipes.create("TRESK3_" + o.system_name, &registration) != 0) {
      *message = "cannot create the tresk3 registration pipe";
      return false;
    }
    registration->server_owned = true;
    registration->info = registration_text;
  }
  if (tresk_.install() != 0) {
    *message = "cannot create the tresk request pipe";
    return false;
  }
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *message = std::string("cannot create the wake pipe: ") + std::strerror(errno);
    return false;
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0 || !watch(g_wake[0], EPOLLIN, g_wake, EPOLL_CTL_ADD) ||
      !watch(ptel_listener_, EPOLLIN, &ptel_listener_, EPOLL_CTL_ADD) ||
      (tresk3_listener_ >= 0 && !watch(tresk3_listener_, EPOLLIN, &tresk3_listener_, EPOLL_CTL_ADD))) {
    *message = std::string("cannot watch the listeners: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void EventLoop::accept_clients(int listener, Kind kind) {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = accept4(listener, reinterpret_cast<sockaddr *>(&sa), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
    std::string peer = std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
    const char *service = kind == Kind::ptel ? "pTel" : "tresk3";
    if (live_clients() >= static_cast<std::size_t>(context_.options.limits.max_connections) &&
        !evict_for_new_client()) {
      log_line(LogLevel::normal, "%s connection from %s refused: too many connections", service,
               peer.c_str());
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int id = next_id_++;
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->timer = ConnectionTimer(now_);
    const Faults &faults = context_.options.faults;
    int index = accepted_[kind == Kind::ptel ? 0 : 1]++;
    bool faulty = index < faults.count;
    if (faulty) {
      long close = kind == Kind::ptel ? faults.close_after : faults.tresk3_close_after;
      long stall = kind == Kind::ptel ? faults.stall_after : faults.tresk3_stall_after;
      client->stall = stall >= 0;
      long after = client->stall ? stall : close;
      if (after >= 0) client->send_budget = after + (faults.sweep ? index : 0);
      client->garbage = kind == Kind::ptel ? faults.garbage : faults.tresk3_garbage;
    }
    if (kind == Kind::ptel) {
      client->session = std::make_unique<PtelSession>(context_, id, peer);
    } else {
      client->session = std::make_unique<Tresk3Session>(context_, id, peer, faulty);
    }
    client->watched = wanted_events(*client);
    if (!watch(fd, client->watched, client.get(), EPOLL_CTL_ADD)) {
      log_line(LogLevel::normal, "%s connection from %s refused: cannot watch it: %s", service,
               peer.c_str(), std::strerror(errno));
      close(fd);
      continue;
    }
    log_line(LogLevel::normal, "conn %d: %s connection from %s", id, service, peer.c_str());
    clients_.push_back(std::move(client));
  }
}

void EventLoop::read_client(Client &client) {
  char buffer[64 * 1024];
  ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
  if (n == 0) return close_client(client, "closed by the client");
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return close_client(client, std::strerror(errno));
  }
  client.in.append(buffer, static_cast<std::size_t>(n));
  if (client.garbage) {
    // Deterministic noise in place of the first answer, then the end.
    std::string &out = client.session->output();
    uint32_t x = 2463534242u + static_cast<uint32_t>(client.session->id());
    for (int i = 0; i < 64; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out += static_cast<char>(x);
    }
    client.closing = true;
    return;
  }
  serve_input(client);
}

void EventLoop::serve_input(Client &client) {
  const std::size_t before = client.in.size();
  if (!client.session->on_input(client.in)) client.closing = true;
  // Sessions take whole requests only.
  const bool completed = client.in.size() < before;
  client.timer.received(now_, completed, !client.in.empty());
}

bool EventLoop::takes_a_turn(const Client &client) const {
  return client.fd >= 0 && !client.closing && client.session->input_waiting() &&
         pending_output(client) < output_high;
}

void EventLoop::write_client(Client &client) {
  std::string &out = client.session->output();
  while (client.out_sent < out.size()) {
    std::size_t want = out.size() - client.out_sent;
    if (client.send_budget == 0) {
      if (client.stall) return;
      return close_client(client, "fault: send budget used up");
    }
    if (client.send_budget > 0) want = std::min(want, static_cast<std::size_t>(client.send_budget));
    ssize_t n = send(client.fd, out.data() + client.out_sent, want, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) client.send_blocked = true;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      return close_client(client, std::strerror(errno));
    }
    client.out_sent += static_cast<std::size_t>(n);
    if (client.send_budget > 0) client.send_budget -= n;
    client.timer.output(now_, true, true);
  }
  if (client.out_sent == out.size()) {
    out.clear();
    client.out_sent = 0;
  } else if (client.out_sent >= output_low) {
    out.erase(0, client.out_sent);
    client.out_sent = 0;
  }
}

void EventLoop::close_client(Client &client, const char *why) {
  if (client.fd < 0) return;
  log_line(LogLevel::normal, "conn %d from %s: closed (%s)", client.session->id(),
           client.session->peer().c_str(), why);
  close(client.fd);
  client.fd = -1;
  context_.pipes.remove_owned_by(client.session->id());
}

std::size_t EventLoop::live_clients() const {
  return static_cast<std::size_t>(std::count_if(
      clients_.begin(), clients_.end(), [](const std::unique_ptr<Client> &c) { return c->fd >= 0; }));
}

bool EventLoop::evict_for_new_client() {
  std::vector<Client *> live;
  std::vector<const ConnectionTimer *> timers;
  for (auto &client : clients_) {
    if (client->fd < 0) continue;
    live.push_back(client.get());
    timers.push_back(&client->timer);
  }
  int chosen = connection_to_evict(timers);
  if (chosen < 0) return false;
  close_client(*live[static_cast<std::size_t>(chosen)],
               "dropped to admit a new client: it never completed a request");
  return true;
}

int EventLoop::enforce_time_limits() {
  const int seconds = context_.options.limits.request_timeout_s;
  const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
  uint64_t next = UINT64_MAX;
  for (auto &client : clients_) {
    if (client->fd < 0) continue;
    ConnectionTimer &timer = client->timer;
    std::size_t pending = pending_output(*client);
    // A test fault's silence is the server's own, not the client's.
    bool stalled = client->stall && client->send_budget == 0;
    timer.output(now_, pending > 0 && !stalled, false);
    if (pending >= output_high) timer.reading_paused(now_);
    switch (timer.expired(now_, limit)) {
      case ConnectionTimer::Expiry::request: {
        std::string why = "dropped: request not complete within " + std::to_string(seconds) + " s";
        close_client(*client, why.c_str());
        continue;
      }
      case ConnectionTimer::Expiry::answers: {
        std::string why = "dropped: answers not taken for " + std::to_string(seconds) + " s";
        close_client(*client, why.c_str());
        continue;
      }
      case ConnectionTimer::Expiry::none:
        break;
    }
    next = std::min(next, timer.deadline(limit));
  }
  if (next == UINT64_MAX) return -1;
  return static_cast<int>(std::min<uint64_t>(next - now_, INT_MAX));
}

bool EventLoop::wants_to_produce(const Client &client) const {
  return client.fd >= 0 && !client.closing && client.session->producing() &&
         pending_output(client) < output_low;
}

bool EventLoop::produce() {
  using std::chrono::steady_clock;
  const std::size_t n = clients_.size();
  const auto deadline = steady_clock::now() + production_time;
  for (bool stepped = true; stepped;) {
    stepped = false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (next_producer_ + k) % n;
      Client &client = *clients_[i];
      if (!wants_to_produce(client)) continue;
      if (!client.session->on_output_low()) client.closing = true;
      stepped = true;
      if (steady_clock::now() >= deadline) {
        next_producer_ = (i + 1) % n;
        return std::any_of(clients_.begin(), clients_.end(),
                           [this](const std::unique_ptr<Client> &c) { return wants_to_produce(*c); });
      }
    }
  }
  return false;
}

int EventLoop::run() {
  std::vector<epoll_event> events;
  std::vector<std::pair<Client *, uint32_t>> ready;
  while (!g_stop) {
    now_ = clock_ms();
    const bool more_to_produce = produce();
    for (auto &client : clients_) {
      if (client->fd >= 0 && client->closing && pending_output(*client) == 0) {
        close_client(*client, "by the server");
      }
    }
    const int next_limit_ms = enforce_time_limits();
    const bool turns_waiting = std::any_of(clients_.begin(), clients_.end(),
                                           [this](const std::unique_ptr<Client> &c) { return takes_a_turn(*c); });
    const int timeout_ms = more_to_produce || turns_waiting ? 0 : next_limit_ms;
    std::erase_if(clients_, [](const std::unique_ptr<Client> &c) { return c->fd < 0; });

    for (auto &client : clients_) {
      uint32_t wanted = wanted_events(*client);
      if (wanted == client->watched) continue;
      if (!watch(client->fd, wanted, client.get(), EPOLL_CTL_MOD)) {
        close_client(*client, std::strerror(errno));
        continue;
      }
      client->watched = wanted;
    }
    events.resize(clients_.size() + 3);
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line(LogLevel::normal, "epoll_wait failed: %s", std::strerror(errno));
      return 1;
    }
    now_ = clock_ms();
    bool accept_ptel = false, accept_tresk3 = false;
    ready.clear();
    for (int i = 0; i < n; ++i) {
      void *tag = events[static_cast<std::size_t>(i)].data.ptr;
      if (tag == g_wake) {
        char drain[64];
        while (read(g_wake[0], drain, sizeof drain) > 0) {
        }
      } else if (tag == &ptel_listener_) {
        accept_ptel = true;
      } else if (tag == &tresk3_listener_) {
        accept_tresk3 = true;
      } else {
        const uint32_t got = events[static_cast<std::size_t>(i)].events;  // a packed field
        ready.emplace_back(static_cast<Client *>(tag), got);
      }
    }
    // Connections in the order they came, as they are listed.
    std::sort(ready.begin(), ready.end(), [](const auto &a, const auto &b) {
      return a.first->session->id() < b.first->session->id();
    });
    for (auto [client, revents] : ready) {
      if (client->fd < 0) continue;
      if (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_client(*client);
      if (revents & EPOLLOUT) client->send_blocked = false;
      if (client->fd >= 0 && (revents & EPOLLOUT)) write_client(*client);
    }
    // Requests left over when a connection's last turn ran out.
    for (auto &client : clients_) {
      if (takes_a_turn(*client)) serve_input(*client);
    }
    // Answers produced for other connections (a held wait released by a
    // write) go out at once, where the socket has room.
    for (auto &client : clients_) {
      if (client->fd >= 0 && !client->send_blocked && pending_output(*client) > 0) {
        write_client(*client);
      }
    }
    if (accept_ptel) accept_clients(ptel_listener_, Kind::ptel);
    if (accept_tresk3) accept_clients(tresk3_listener_, Kind::tresk3);
  }
  log_line(LogLevel::normal, "stopping: %zu connections closed", clients_.size());
  return 0;
}

}  // namespace tbxsrv
