// A TCP relay on 127.0.0.1 between clients and server ports, in a thread of
// its own: it can hold every chunk for a while in each direction (a network
// further away), count the round trips its clients waited for, and cut or
// stall a connection once the bytes its client sent contain a given text (a
// network that fails at one request). POSIX only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivtest {

class Relay {
 public:
  enum class Fault { none, cut, stall };

  explicit Relay(uint16_t target_port);  // listening at once, on an ephemeral port
  ~Relay();
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  // The port of the first route, to target_port.
  uint16_t port() const { return first_port_; }
  std::string port_text() const { return std::to_string(first_port_); }
  // One more listening port, to another server, on the same link: the same
  // delay, faults and traffic count. Its port.
  uint16_t add_route(uint16_t target_port);
  // Connections the first route accepts from now on go to another server port.
  void set_target(uint16_t port);

  // Every chunk waits delay_us before it goes on, in both directions, and a
  // new connection forwards nothing before one round trip (2 * delay_us)
  // has passed since it was accepted, as its handshake would take.
  void set_delay_us(int64_t delay_us) { delay_us_ = delay_us; }
  // A connection whose client has sent needle (from now on) is cut: both of
  // its ends are closed; or stalled: nothing more is forwarded either way,
  // both ends stay open. Fault::none lets every connection through again.
  void fault_on(std::string needle, Fault fault);
  // Connections accepted, and connections a fault was applied to.
  int connections() const { return connections_; }
  // The connections accepted once the relay has taken every one a client has
  // made so far (a client's connect is through before the relay accepts it).
  int connections_settled() const;
  int faults() const { return faults_; }

  // What crossed the relay since the last reset_traffic(). round_trips is
  // the length of the longest chain of waits: a connect is one step past
  // everything its client had received; a server's bytes are one step past
  // the latest client bytes that had reached that server, or the
  // connection's own step when it had none; a client's bytes stand at the
  // step of everything it had received (a connect raises that too).
  // Requests sent together before an answer thus count once. The count does
  // not depend on how fast either side is, as long as neither takes longer
  // than the delay to send what it sends without waiting.
  struct Traffic {
    int round_trips = 0;
    int connects = 0;
    uint64_t client_bytes = 0;  // client to server
    uint64_t server_bytes = 0;  // server to client
  };
  Traffic traffic() const;
  // Starts a new count; meant for a moment when nothing is in flight.
  void reset_traffic();

 private:
  struct Route {
    int listener;
    uint16_t target;
  };
  struct Link;
  void run();
  uint16_t listen_on(uint16_t target_port);
  void accept_on(std::size_t route, int64_t now, std::vector<std::unique_ptr<Link>> *links);
  void forward(Link &link, int64_t now);

  int wake_[2] = {-1, -1};
  uint16_t first_port_ = 0;
  std::atomic<int64_t> delay_us_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> faults_{0};

  mutable std::mutex lock_;  // what follows, shared with the relay's thread
  std::vector<Route> routes_;
  std::string needle_;
  Fault fault_ = Fault::none;
  int client_step_ = 0;  // the step of everything the clients have received
  int base_step_ = 0;
  Traffic traffic_;

  std::thread thread_;
};

}  // namespace kivtest
