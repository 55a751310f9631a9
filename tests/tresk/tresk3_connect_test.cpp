#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define close_listener closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#define close_listener ::close
#endif

#include <cstdio>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/hooks.h"
#include "ports.h"
#include "tresk3_script.h"

using namespace kiv;

namespace {

using namespace t3;
using kivtest::ScriptedPeer;
using ::testing::Each;
using ::testing::ElementsAre;

// Per process: test programs of other builds may run at the same time.
std::string temp_path(const std::string &name) {
  return std::string(::testing::TempDir()) + "tresk3_" + std::to_string(plat::process_id()) + "_" + name;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "dd.mm.yyyy hh:mm:ss" at the start of text.
bool starts_with_stamp(const std::string &text) {
  const char *shape = "00.00.0000 00:00:00";
  if (text.size() < std::strlen(shape)) return false;
  for (std::size_t i = 0; shape[i]; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The log's lines without their time stamps; checks that every record
// starts with one.
std::vector<std::string> log_lines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line == "--------------") {
      lines.push_back(line);
      continue;
    }
    if (starts_with_stamp(line) && line.compare(19, 2, ": ") == 0)
      lines.push_back(line.substr(21));
    else
      lines.push_back("UNSTAMPED " + line);
  }
  return lines;
}

using Tresk3Connect = Tresk3Test;

TEST_F(Tresk3Connect, PlainHelloStoresVersionAndCompression) {
  ScriptedPeer peer;
  peer.accept().expect(hello_request(), "hello").send(frame(8, hello_body(30007, 2))).expect_close();
  peer.start();
  connect(peer);
  const tresk3_conn &c = tresk3_current();
  EXPECT_EQ(c.cipher, 0);
  EXPECT_EQ(c.server_version, 30007);
  EXPECT_EQ(c.server_compression, 2);
  EXPECT_EQ(c.last_error, 0);
  EXPECT_STREQ(c.node, "127.0.0.1");
  EXPECT_EQ(c.port, peer.port());
  EXPECT_EQ(tresk3_global.started.load(), TRESK3_MARKER);
  EXPECT_THAT(waits.waits(), ElementsAre(60000, 60000))
      << "the default timeout of a fresh thread, for the answer's header and its body";
  EXPECT_EQ(tresk3_disconnect(), 0);
  EXPECT_EQ(c.state, 0);
  expect_clean(peer);
}

TEST_F(Tresk3Connect, EncipheredHelloSwitchesTheConnection) {
  ScriptedPeer peer;
  peer.accept().expect(hello_request()).send(frame(8, enciphered(hello_body(30104, 3)))).expect_close();
  peer.start();
  connect(peer);
  const tresk3_conn &c = tresk3_current();
  EXPECT_EQ(c.cipher, 1);
  EXPECT_EQ(c.server_version, 30104);
  EXPECT_EQ(c.server_compression, 3);
  EXPECT_EQ(c.last_error, 0);
  tresk3_disconnect();
  expect_clean(peer);
}

// Odd hello answers: the connect still succeeds and the hello records its
// code. Version and compression start at 41 and 7 to show what is kept.
TEST_F(Tresk3Connect, HelloAnswerVariants) {
  struct Case {
    const char *what;
    Bytes answer;
    int error;
    int version, compression, cipher;
  } cases[] = {
      {"full answer", frame(8, hello_body(30007, 2)), 0, 30007, 2, 0},
      {"12 bytes carry no compression", frame(8, be32(0) + be32(200963) + be32(30007)), 0, 30007, 7, 0},
      {"10 bytes carry the marker only", frame(8, be32(0) + be32(200963) + be16(1)), 0, 41, 7, 0},
      {"6 bytes carry no marker", frame(8, be32(0) + be16(1)), 0, 41, 7, 0},
      {"enciphered 12 bytes",
       frame(8, enciphered(be32(0) + be32(200963) + be32(30104))), 0, 30104, 7, 1},
      {"another type changes nothing", frame(9, hello_body(30007, 2)), 0, 41, 7, 0},
      {"body of 17 bytes", header(8, 17) + Bytes(17, 0), 3001, 41, 7, 0},
      {"negative body length", header(8, 0x8000), 3001, 41, 7, 0},
      {"empty body", header(8, 0), 3015, 41, 7, 0},
      {"short body, then closed", header(8, 16) + Bytes(10, 0), 3015, 41, 7, 0},
      {"short header, then closed", Bytes{0, 8}, 3015, 41, 7, 0},
      {"closed without an answer", {}, 3015, 41, 7, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    tresk3_current().server_version = 41;
    tresk3_current().server_compression = 7;
    ScriptedPeer peer;
    peer.accept().expect(hello_request());
    if (!k.answer.empty()) peer.send(k.answer);
    peer.close();
    peer.start();
    ASSERT_EQ(tresk3_connect("127.0.0.1", peer.port()), 0);
    const tresk3_conn &c = tresk3_current();
    EXPECT_EQ(c.state, TRESK3_MARKER);
    EXPECT_EQ(c.last_error, k.error);
    EXPECT_EQ(c.server_version, k.version);
    EXPECT_EQ(c.server_compression, k.compression);
    EXPECT_EQ(c.cipher, k.cipher);
    tresk3_disconnect();
    expect_clean(peer);
  }
}

TEST_F(Tresk3Connect, HelloWithoutAnswerTimesOutAfterTheSetting) {
  struct Case {
    const char *setting;
    int timeout;
  } cases[] = {{nullptr, 60}, {"2", 5}, {"5", 5}, {"6", 6}, {"-4", 5}, {"abc", 5}};
  waits.set_cap(0);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.setting ? k.setting : "unset");
    tresk3_thread_state() = tresk3_state{};
    if (k.setting)
      ::setenv("TRESK3_TIMEOUT", k.setting, 1);
    else
      ::unsetenv("TRESK3_TIMEOUT");
    waits.clear();
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).expect_close();
    peer.start();
    ASSERT_EQ(tresk3_connect("127.0.0.1", peer.port()), 0);
    EXPECT_EQ(tresk3_current().last_error, 3018);
    EXPECT_EQ(tresk3_current().timeout, k.timeout);
    EXPECT_THAT(waits.waits(), ElementsAre(k.timeout * 1000));
    tresk3_disconnect();
    expect_clean(peer);
  }
}

// A server that stops anywhere inside its hello answer costs one time-out
// per wait, the connect still succeeds, and the get that follows ends at once
// with the hello's code, sending nothing.
TEST_F(Tresk3Connect, HelloStoppingMidwayCostsOneTimeOut) {
  ::setenv("TRESK3_TIMEOUT", "7", 1);
  waits.set_cap(0);
  const struct Case {
    const char *what;
    Bytes sent;
  } cases[] = {
      {"nothing", {}},
      {"half a header", Bytes{0, 8}},
      {"a header without its body", header(8, 16)},
      {"half a body", header(8, 16) + Bytes(8, 0)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    waits.clear();
    ScriptedPeer peer;
    peer.accept().expect(hello_request());
    if (!k.sent.empty()) peer.send(k.sent);
    peer.expect_close();
    peer.start();
    ASSERT_EQ(tresk3_connect("127.0.0.1", peer.port()), 0);
    EXPECT_EQ(tresk3_current().last_error, 3018);
    ASSERT_FALSE(waits.waits().empty());
    EXPECT_THAT(waits.waits(), Each(7000));
    waits.clear();
    char *memory = nullptr;
    int32_t length = 0;
    EXPECT_EQ(tresk3_get("a.ini", 0, &memory, &length), 3018);
    EXPECT_TRUE(waits.waits().empty()) << "no second time-out";
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(length, -1);
    tresk3_disconnect();
    expect_clean(peer);
  }
}

TEST_F(Tresk3Connect, UndefinedTimeoutKeepsTheRecordsValue) {
  tresk3_current().timeout = 17;
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
  EXPECT_EQ(tresk3_connect("127.0.0.1", kivtest::dead_port()), -1);
  EXPECT_EQ(tresk3_current().timeout, 17);
}

TEST_F(Tresk3Connect, AttemptsAndSleeps) {
  struct Case {
    const char *setting;
    int attempts;
  } cases[] = {{"4", 4}, {"1", 1}, {"0", 10}, {"-3", 10}, {"abc", 10}, {nullptr, 10}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.setting ? k.setting : "unset");
    tresk3_thread_state() = tresk3_state{};
    if (k.setting)
      ::setenv("TRESK3_MAX_CONNECT_RETRY", k.setting, 1);
    else
      ::unsetenv("TRESK3_MAX_CONNECT_RETRY");
    std::string log = temp_path("attempts.log");
    std::remove(log.c_str());
    ::setenv("TRESK3_LOG_FILE", log.c_str(), 1);
    kivtest::SleepRecorder recorder;
    EXPECT_EQ(tresk3_connect("127.0.0.1", kivtest::dead_port()), -1);
    const tresk3_conn &c = tresk3_current();
    EXPECT_EQ(c.last_error, 3007);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.sock, plat::invalid_socket);
    EXPECT_EQ(tresk3_thread_state().log, nullptr);
    std::vector<uint32_t> expected;
    for (int t = 1; t < k.attempts; ++t) expected.push_back(uint32_t(t < 3 ? t : 3) * 1000);
    EXPECT_EQ(recorder.sleeps(), expected);
    std::vector<std::string> lines = log_lines(log);
    int tries = 0;
    for (const std::string &l : lines) tries += l.rfind("connecting to server (try ", 0) == 0;
    EXPECT_EQ(tries, k.attempts);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "connect to server failed! Giving up.");
    std::remove(log.c_str());
  }
}

// TRESK3_CONNECT_TIMEOUT bounds each attempt at a server that leaves the
// handshake unanswered; the attempts and the sleeps between them stay.
TEST_F(Tresk3Connect, UnansweredConnectEndsAfterTheSetting) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a listener whose full backlog leaves handshakes unanswered; "
                  "Windows answers them with a reset";
#else
  kivtest::UnansweredListener listener;
  ::setenv("TRESK3_CONNECT_TIMEOUT", "3", 1);
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "2", 1);
  kivtest::SleepRecorder sleeps;
  waits.set_cap(50);
  waits.clear();
  EXPECT_EQ(tresk3_connect("127.0.0.1", listener.port()), -1);
  EXPECT_EQ(tresk3_current().last_error, 3007);
  EXPECT_EQ(waits.waits(), (std::vector<int>{3000, 3000}));
  EXPECT_EQ(sleeps.sleeps(), std::vector<uint32_t>{1000});
#endif
}

// A failed attempt does not spoil the next one: each gets a fresh socket.
uint16_t g_listen_port;
int g_listener = -1;
void listen_on_sleep(uint32_t) {
  if (g_listener >= 0) return;
  g_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(g_listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(g_listen_port);
  ::bind(g_listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  ::listen(g_listener, 1);
}

TEST_F(Tresk3Connect, RetryAfterARefusedAttemptConnects) {
  kivtest::ReservedPort reserved;  // refused until the listener takes it over
  g_listen_port = reserved.port();
  g_listener = -1;
  plat::set_sleep_hook(listen_on_sleep);
  waits.set_cap(0);
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "3", 1);
  EXPECT_EQ(tresk3_connect("127.0.0.1", g_listen_port), 0);
  plat::set_sleep_hook(nullptr);
  EXPECT_EQ(tresk3_current().state, TRESK3_MARKER);
  EXPECT_EQ(tresk3_current().last_error, 3018) << "the listener never answers the hello";
  tresk3_disconnect();
  close_listener(g_listener);
}

TEST_F(Tresk3Connect, LogOfANamedHost) {
  std::string log = temp_path("named.log");
  std::remove(log.c_str());
  ::setenv("TRESK3_LOG_FILE", log.c_str(), 1);
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "2", 1);
  ScriptedPeer peer;
  peer.accept().expect(hello_request()).send(frame(8, hello_body(30007, 0))).expect_close();
  peer.start();
  ASSERT_EQ(tresk3_connect("localhost", peer.port()), 0);
  EXPECT_EQ(tresk3_thread_state().log, nullptr) << "the log is closed when the connect returns";
  tresk3_disconnect();
  expect_clean(peer);
  const std::string port = std::to_string(peer.port());
  EXPECT_THAT(log_lines(log),
              ElementsAre("", "--------------", "tresk3_connect",
                          "node is 'localhost', port is " + port,
                          "getting host by name 'localhost'...", "creating socket...",
                          "connecting to server (try 1 of 2) ...", "connection established!"));
  // A second connect appends, and a dotted address needs no lookup.
  ScriptedPeer again;
  again.accept().expect(hello_request()).send(frame(8, hello_body(30007, 0))).expect_close();
  again.start();
  ASSERT_EQ(tresk3_connect("127.0.0.1", again.port()), 0);
  tresk3_disconnect();
  expect_clean(again);
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[11], "node is '127.0.0.1', port is " + std::to_string(again.port()));
  EXPECT_EQ(lines[12], "creating socket...");
  std::remove(log.c_str());
}

TEST_F(Tresk3Connect, UnusableLogSettingsLeaveTheConnectWithoutLog) {
  std::string too_long = temp_path(std::string(300, 'x'));
  struct Case {
    const char *what;
    std::string value;
  } cases[] = {{"directory missing", temp_path("no/such/dir/t.log")},
               {"name over 255 bytes", too_long}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ::setenv("TRESK3_LOG_FILE", k.value.c_str(), 1);
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(30007, 0))).expect_close();
    peer.start();
    EXPECT_EQ(tresk3_connect("127.0.0.1", peer.port()), 0);
    EXPECT_EQ(tresk3_current().last_error, 0);
    tresk3_disconnect();
    expect_clean(peer);
  }
  EXPECT_EQ(tresk3_thread_state().log_enabled, 0) << "an over-long name is refused, not cut";
  EXPECT_LT(std::strlen(tresk3_thread_state().log_name), TRESK3_LOG_NAME_SIZE);
}

TEST_F(Tresk3Connect, NodeLimits) {
  std::string log = temp_path("node.log");
  ::setenv("TRESK3_LOG_FILE", log.c_str(), 1);
  // 80 characters: refused before anything else happens.
  std::remove(log.c_str());
  std::string node80(80, 'h');
  EXPECT_EQ(tresk3_connect(node80.c_str(), 4711), -1);
  EXPECT_EQ(tresk3_current().last_error, 3006);
  EXPECT_STREQ(tresk3_current().node, "");
  EXPECT_TRUE(read_file(log).empty());
  // 79 characters fit the record and go to the name lookup, which fails.
  std::string node79 = std::string(75, 'h') + ".inv";
  EXPECT_EQ(tresk3_connect(node79.c_str(), 4711), -1);
  EXPECT_EQ(tresk3_current().last_error, 3006);
  EXPECT_EQ(std::string(tresk3_current().node), node79);
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "getting host by name '" + node79 + "'...");
  EXPECT_EQ(lines[5].rfind("gethostbyname failed! errno=", 0), 0u) << lines[5];
  std::remove(log.c_str());
}

TEST_F(Tresk3Connect, DefaultCompressionSetting) {
  struct Case {
    const char *value;
    int mode;
    const char *printed;
  } cases[] = {
      {"DEFLATE_SPEED", 2, "using DEFLATE_SPEED as default compression\n"},
      {"deflate_best", 3, "using deflate_best as default compression\n"},
      {"None", 1, "using None as default compression\n"},
      {"GZIP", 0, ""},
      {"", 0, ""},
      {nullptr, 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value ? k.value : "unset");
    if (k.value)
      ::setenv("TRESK3_COMPRESSION", k.value, 1);
    else
      ::unsetenv("TRESK3_COMPRESSION");
    tresk3_current().client_compression = 9;
    ::testing::internal::CaptureStdout();
    tresk3_defaultCompression();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.printed);
    EXPECT_EQ(tresk3_current().client_compression, k.mode);
  }
}

TEST_F(Tresk3Connect, DisconnectClosesTheSocket) {
  ScriptedPeer peer;
  peer.accept().expect(hello_request()).send(frame(8, hello_body(30007, 2))).expect_close();
  peer.start();
  connect(peer);
  tresk3_current().last_error = 1234;
  EXPECT_EQ(tresk3_disconnect(), 0);
  EXPECT_EQ(tresk3_current().state, 0);
  EXPECT_EQ(tresk3_current().server_version, 30007) << "the other fields stay";
  EXPECT_EQ(tresk3_current().last_error, 1234);
  expect_clean(peer);
}

TEST_F(Tresk3Connect, TimeStringFormat) {
  char text[20];
  EXPECT_EQ(tresk3_timeString(text), text);
  EXPECT_EQ(std::strlen(text), 19u);
  EXPECT_TRUE(starts_with_stamp(text)) << text;
}

TEST_F(Tresk3Connect, StateIsPerThread) {
  tresk3_current().timeout = 99;
  int other = 0;
  std::thread([&] { other = tresk3_current().timeout; }).join();
  EXPECT_EQ(other, 60);
  EXPECT_EQ(tresk3_current().timeout, 99);
}

}  // namespace
