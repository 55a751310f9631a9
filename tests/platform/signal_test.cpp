// Waits under a storm of signals, as a program with an interval timer or a
// profiler delivers them (SA_RESTART): a wait ends when its answer comes or
// its own time runs out, never because a signal arrived.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "scripted_peer.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace {

using kivtest::be16;
using kivtest::be32;
using kivtest::Bytes;
using kivtest::operator+;
using kivtest::ScriptedPeer;

void ignore_signal(int) {}

// Sends SIGALRM to one thread every two milliseconds while alive.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    thread_ = std::thread([this, target] {
      while (!stop_) {
        if (pthread_kill(target, SIGALRM) == 0) ++sent_;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGALRM, &previous_, nullptr);
  }
  int sent() const { return sent_; }

 private:
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

constexpr int kAnswerDelayMs = 300;

Bytes ptel_answer(int32_t result) { return be32(static_cast<uint32_t>(result)) + be32(0); }
Bytes tresk3_frame(uint16_t type, const Bytes &body) { return be16(type) + be16(uint16_t(body.size())) + body; }

struct LateAnswer {
  const char *what;
  std::function<void(ScriptedPeer &)> script;  // the answer comes kAnswerDelayMs late
  std::function<std::string(ScriptedPeer &)> call;  // empty when the call saw the answer
};

const LateAnswer kLateAnswers[] = {
    {"plain wait for readability",
     [](ScriptedPeer &peer) { peer.accept().pause(kAnswerDelayMs).send({1}); },
     [](ScriptedPeer &peer) -> std::string {
       plat::Socket s = plat::tcp_socket();
       if (plat::connect_ipv4(s, 0x0100007f, htons(peer.port())) != 0) return "no connection";
       plat::Ready ready{true, false, false};
       int r = plat::select_one(s, &ready, 20000);
       int err = errno;
       plat::close_socket(s);
       return r == 1 && ready.read ? "" : "select_one gave " + std::to_string(r) + ", errno " + std::to_string(err);
     }},
    {"receive bounded by the system",
     [](ScriptedPeer &peer) { peer.accept().pause(kAnswerDelayMs).send({1}); },
     [](ScriptedPeer &peer) -> std::string {
       plat::Socket s = plat::tcp_socket();
       if (plat::connect_ipv4(s, 0x0100007f, htons(peer.port())) != 0) return "no connection";
       plat::ReceiveState limit{};
       uint8_t byte = 0;
       long r = plat::recv_within(s, &byte, 1, 20000, &limit);
       int err = errno;
       plat::close_socket(s);
       return r == 1 && byte == 1 ? "" : "recv_within gave " + std::to_string(r) + ", errno " + std::to_string(err);
     }},
    {"pTel wait with a time-out of 30 s",
     [](ScriptedPeer &peer) {
       peer.accept().expect(be32(15) + be32(9) + be32(43) + be32(0) + Bytes{0}).send(ptel_answer(0));
       peer.expect(be32(19) + be32(4) + be32(4)).pause(kAnswerDelayMs).send(ptel_answer(12));
     },
     [](ScriptedPeer &peer) -> std::string {
       pT_setslot(0);
       if (pT_connect("127.0.0.1", peer.port_text().c_str(), 5) != 0) return "no connection";
       pT_settimeout(4, 30);
       int32_t r = pT_wait(4);
       int err = errno;
       pT_disconnect();
       return r == 12 ? "" : "pT_wait gave " + std::to_string(r) + ", errno " + std::to_string(err);
     }},
    {"tresk3 hello",
     [](ScriptedPeer &peer) {
       peer.accept().expect(tresk3_frame(7, be32(200963) + be32(30104))).pause(kAnswerDelayMs);
       peer.send(tresk3_frame(8, be32(0) + be32(200963) + be32(30007) + be32(0))).expect_close();
     },
     [](ScriptedPeer &peer) -> std::string {
       tresk3_thread_state() = tresk3_state{};
       if (tresk3_connect("127.0.0.1", peer.port()) != 0) return "no connection";
       int hello = tresk3_current().last_error;
       tresk3_disconnect();
       return hello == 0 ? "" : "the hello recorded " + std::to_string(hello);
     }},
};

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"PTEL_LOG_FILE", "PTEL_TRAFFIC_KEY", "TRESK3_LOG_FILE", "TRESK3_TIMEOUT",
                             "TRESK3_MAX_CONNECT_RETRY"})
      unsetenv(name);
  }
};

TEST_F(SignalTest, AnAnswerThatTakesItsTimeIsStillSeen) {
  for (const LateAnswer &c : kLateAnswers) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    c.script(peer);
    peer.start();
    std::string failure;
    int sent = 0;
    {
      SignalStorm storm(pthread_self());
      failure = c.call(peer);
      sent = storm.sent();
    }
    EXPECT_EQ(failure, "");
    EXPECT_GT(sent, 10) << "the signals did not arrive during the wait";
    for (const std::string &p : peer.finish()) ADD_FAILURE() << p;
  }
}

TEST_F(SignalTest, AWaitWithoutAnswerLastsItsWholeTime) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int limit_ms = 300;
  uint64_t start = plat::monotonic_ms();
  int r;
  {
    SignalStorm storm(pthread_self());
    plat::Ready ready{true, false, false};
    r = plat::select_one(fds[0], &ready, limit_ms);
  }
  uint64_t elapsed = plat::monotonic_ms() - start;
  EXPECT_EQ(r, 0);
  EXPECT_GE(elapsed, static_cast<uint64_t>(limit_ms - 1));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
