// The server's single-threaded event loop: the pTel and tresk3 listeners,
// every client connection, and the signals that stop it, in one epoll set
// whose watches change only when a connection's wants do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "connection_timer.h"
#include "server_context.h"
#include "tresk_service.h"

namespace tbxsrv {

class EventLoop {
 public:
  explicit EventLoop(const Options &options);
  ~EventLoop();

  // Opens the listeners, installs the services and the signal handlers.
  // False with a message on failure.
  bool start(std::string *message);
  int ptel_port() const { return ptel_port_; }
  int tresk3_port() const { return tresk3_port_; }

  // Runs until SIGTERM or SIGINT (or stop()). 0 on a clean stop.
  int run();
  // Async-signal-safe.
  static void stop();

 private:
  enum class Kind { ptel, tresk3 };
  struct Client {
    int fd;
    ConnectionTimer timer{0};
    std::unique_ptr<Connection> session;
    uint32_t watched = 0;  // the events the epoll set watches for it
    std::string in;
    std::size_t out_sent = 0;
    bool closing = false;
    bool send_blocked = false;  // the socket took no more; wait for room
    long send_budget = -1;  // test fault: bytes left before the server closes or stalls
    bool stall = false;     // test fault: stall, not close, when the budget is used up
    bool garbage = false;   // test fault: garbage for the first request
  };

  void accept_clients(int listener, Kind kind);
  // Tells the epoll set what to watch for; false when it refuses.
  bool watch(int fd, uint32_t events, void *tag, int operation);
  // What a client's connection waits for now: input while it takes it (no
  // requests left over and answers not piling up), room for output while
  // some is pending.
  uint32_t wanted_events(const Client &client) const;
  void read_client(Client &client);
  // One turn of the session's requests.
  void serve_input(Client &client);
  // Whether requests are left over from the last turn and may be served now.
  bool takes_a_turn(const Client &client) const;
  void write_client(Client &client);
  void close_client(Client &client, const char *why);
  std::size_t pending_output(const Client &client) const {
    return client.session->output().size() - client.out_sent;
  }
  bool wants_to_produce(const Client &client) const;
  // Streaming sessions make output in turns, one step each, within a time
  // budget per round; true when some still want to when it runs out.
  bool produce();
  // Drops the connections whose time limits ran out; the poll time-out
  // until the next one does (-1: none runs).
  int enforce_time_limits();
  // Makes room for a new client by dropping one that never completed a
  // request; false when every connection has.
  bool evict_for_new_client();
  std::size_t live_clients() const;

  ServerContext context_;
  TreskService tresk_;
  int ptel_listener_ = -1;
  int tresk3_listener_ = -1;
  int ptel_port_ = 0;
  int tresk3_port_ = -1;
  int epoll_ = -1;
  int next_id_ = 1;
  int accepted_[2] = {0, 0};  // per kind, for faults of the first connections
  uint64_t now_ = 0;          // the loop's clock, read once per round
  std::size_t next_producer_ = 0;  // where the next round's turns begin
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace tbxsrv
