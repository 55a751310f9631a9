// A scripted TCP peer for network tests: listens on 127.0.0.1 and, in a thread
// of its own, runs a script of expected request bytes and answers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivtest {

using Bytes = std::vector<uint8_t>;

Bytes be32(uint32_t value);
Bytes be16(uint16_t value);
Bytes text(std::string_view s);  // the characters, no terminator
Bytes operator+(Bytes a, const Bytes &b);
std::string hex(const Bytes &b);

class ScriptedPeer {
 public:
  ScriptedPeer();  // listening at once, on an ephemeral port
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // Script steps, run in order after start().
  ScriptedPeer &accept();  // takes the next connection
  ScriptedPeer &expect(Bytes bytes, std::string what = {});
  ScriptedPeer &expect_any(std::size_t n);  // reads n bytes without comparing
  ScriptedPeer &send(Bytes bytes);
  ScriptedPeer &expect_close();  // the client closes its end
  ScriptedPeer &close();         // closes the current connection
  // Sends nothing for ms real milliseconds (an answer that takes its time).
  ScriptedPeer &pause(int ms);

  void start();
  // Waits for the end of the script; the problems found, empty when the
  // client did exactly what the script expects. The connection is closed.
  std::vector<std::string> finish();
  // Every byte read from clients, in order.
  Bytes received();
  // Connections accepted so far.
  int connections() const { return connections_; }

  // True while the peer has answered everything it was sent and waits for
  // more (or has finished): a client wait would then see all data it gets.
  bool idle() const;
  // The peer most recently constructed and still alive, or null.
  static ScriptedPeer *active();

 private:
  struct Step {
    enum Kind { accept, expect, expect_any, send, expect_close, close, pause } kind;
    Bytes bytes;
    std::size_t count;
    std::string what;
  };
  void run();
  bool read_exact(uint8_t *out, std::size_t n, std::size_t step);
  void problem(std::string text);
  void close_connection();

  intptr_t listener_ = -1;
  std::atomic<intptr_t> conn_{-1};
  uint16_t port_ = 0;
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> waiting_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> problems_;
  Bytes received_;
};

}  // namespace kivtest
