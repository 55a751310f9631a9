// A TCP relay on 127.0.0.1 between clients and one server port, in a thread
// of its own: it can hold every chunk for a while in each direction (a
// network further away), and cut or stall a connection once the bytes its
// client sent contain a given text (a network that fails at one request).
// POSIX only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kivtest {

class Relay {
 public:
  enum class Fault { none, cut, stall };

  explicit Relay(uint16_t target_port);  // listening at once, on an ephemeral port
  ~Relay();
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // Connections accepted from now on go to another server port.
  void set_target(uint16_t port) { target_ = port; }
  // Every chunk waits delay_us before it goes on, in both directions.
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

 private:
  void run();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<uint16_t> target_{0};
  uint16_t port_ = 0;
  std::atomic<int64_t> delay_us_{0};
  std::mutex fault_lock_;
  std::string needle_;
  Fault fault_ = Fault::none;
  std::atomic<int> connections_{0};
  std::atomic<int> faults_{0};
  std::thread thread_;
};

}  // namespace kivtest
