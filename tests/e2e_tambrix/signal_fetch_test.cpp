// Fetches under a periodic signal, as a program with an interval timer or a
// child process gets them (SA_RESTART): every fetch in every transfer mode
// arrives whole, with and without the answer time-out, and no fetch leaves
// the handle's connection out of step for the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <map>
#include <string>

#include "relay.h"
#include "remote_fixture.h"
#include "server_process.h"

namespace e2e {
namespace {

std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

// SIGALRM every period_us while alive, handled with SA_RESTART.
class IntervalTimer {
 public:
  explicit IntervalTimer(long period_us) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    itimerval timer{{0, period_us}, {0, period_us}};
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~IntervalTimer() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

// A file of many lines that spans several blocks of every transfer.
std::string lines_file() {
  std::string text;
  for (int i = 0; text.size() < 60000; ++i) text += "key" + std::to_string(i) + "=value " + std::to_string(i * 7) + "\n";
  return text;
}

struct SignalMode {
  const char *name;
  std::vector<std::string> server_arguments;
  std::map<std::string, std::string> client_settings;
};

void PrintTo(const SignalMode &mode, std::ostream *out) { *out << mode.name; }

class SignalFetchTest : public RemoteTest, public ::testing::WithParamInterface<SignalMode> {};

TEST_P(SignalFetchTest, EveryFetchUnderAPeriodicSignalArrivesWhole) {
  const std::string file = lines_file();
  installation_.add_server_ini("lines.ini", file);
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  for (const auto &[name, value] : GetParam().client_settings) env_.set(name, value);
  const std::string expected = converted(file);

  // A millisecond each way: the client sleeps in its receives, where the
  // signals find it. tresk3 goes through a relay of its own, to which a
  // second server's registration points.
  kivtest::Relay tresk3_relay(static_cast<uint16_t>(server_.tresk3_port() > 0 ? server_.tresk3_port() : 1));
  tresk3_relay.set_delay_us(1000);
  ServerProcess registrar;
  int ptel_port = server_.ptel_port();
  if (server_.tresk3_port() > 0) {
    std::string problem;
    std::string registration = tresk3_relay.port_text();
    registration.insert(registration.begin(), ':');
    ASSERT_TRUE(registrar.start({"--root", installation_.root(), "--tresk3-register", registration},
                                installation_.base() + "/registrar.log", &problem))
        << problem;
    ptel_port = registrar.ptel_port();
  }
  kivtest::Relay relay(static_cast<uint16_t>(ptel_port));
  relay.set_delay_us(1000);
  uint32_t error = 99;
  Handle h = open_handle(relay.port(), nullptr, &error);
  ASSERT_TRUE(h) << error << "\n" << debug_.text();
  g_signals = 0;
  int whole = 0;
  constexpr int kFetches = 6;
  {
    IntervalTimer timer(500);
    for (int i = 0; i < kFetches; ++i) {
      uint32_t rc = 99;
      std::string got = section_text(h.get(), remote_ini("lines.ini"), &rc, file.size() + 2);
      EXPECT_EQ(rc, 0u) << "fetch " << i << "\n" << debug_.text();
      whole += rc == 0 && got == expected;
    }
  }
  EXPECT_EQ(whole, kFetches);
  EXPECT_GT(g_signals.load(), kFetches) << "the signals did not arrive during the fetches";
  h.reset();
  if (registrar.running()) {
    EXPECT_EQ(registrar.stop(), 0);
  }
}

const SignalMode signal_modes[] = {
    {"pipes", {}, {}},
    {"pipes_enciphered", {"--encrypt"}, {}},
    {"pipes_answer_timeout", {}, {{"PTEL_ANSWER_TIMEOUT", "30"}}},
    {"tresk3_plain", {"--tresk3", "0"}, {}},
    {"tresk3_compressed", {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"}, {}},
    {"tresk3_answer_timeout", {"--tresk3", "0"}, {{"PTEL_ANSWER_TIMEOUT", "30"}, {"TRESK3_BLOCK_TIMEOUT", "30"}}},
};

INSTANTIATE_TEST_SUITE_P(Modes, SignalFetchTest, ::testing::ValuesIn(signal_modes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
