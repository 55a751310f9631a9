// tambrix-server as a program: its command line, the printed ports, clean
// shutdown on signals, and survival of garbage connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>

#include "child_process.h"
#include "installation.h"
#include "loopback_socket.h"
#include "ptel/ptel_wire.h"
#include "server_process.h"

using namespace kiv;

namespace e2e {
namespace {

using namespace ptel::wire;
using kivtest::connect_loopback;
using kivtest::recv_all;

// Receives give up after this, so that a server that stops answering fails
// the test instead of hanging it.
constexpr int kReceiveLimitS = 10;

// Runs the server to completion: exit status and standard output.
int run_server(const std::string &arguments, std::string *out) {
  std::vector<std::string> argv = kivtest::words(arguments);
  argv.insert(argv.begin(), server_path());
  kivtest::RunResult r = kivtest::run(argv);
  *out += r.out;
  return r.status;
}

TEST(ServerProgram, CommandLine) {
  std::string out;
  EXPECT_EQ(run_server("--help", &out), 0);
  EXPECT_NE(out.find("--root DIR"), std::string::npos);
  for (const char *limit : {"--request-timeout S", "--max-connection-pipes N", "--max-connection-pipe-bytes N",
                            "--max-connection-files N"})
    EXPECT_NE(out.find(limit), std::string::npos) << limit;
  const char *refused[] = {
      "",                                          // no root
      "--root /nonexistent-dir",                   // root missing
      "--root / --port 70000",                     // port out of range
      "--root / --bogus",                          // unknown option
      "--root / --map NOEQUALS",                   // mapping without directory
      "--root /usr --map TBXDATA=/etc",            // mapped outside the root
      "--root /usr --map TBXDATA=../etc",          // the same, relative
      "--root /usr --map TBXDATA=no-such-dir",     // mapped to nothing
      "--root / --tresk3-compression GZIP",        // unknown compression
      "--root / --tresk3-cache-bytes -1",          // negative cache budget
      "--root / --system WAY_TOO_LONG_SYSTEM",     // name does not fit a pipe name
      "--root / --tresk3 0 --tresk3-register :1",  // both kinds of registration
      "--root / --request-timeout 0",              // no time at all for a request
      "--root / --max-connection-pipes 1",         // too few for one fetch
      "--root / --max-connection-pipe-bytes 100",  // below one block
      "--root / --max-pipes 2049",                 // below 64 connections' 32 pipes and the server's 2
      "--root / --max-connection-files 0",         // no file for a fetch
  };
  for (const char *arguments : refused) {
    out.clear();
    EXPECT_EQ(run_server(arguments, &out), 2) << arguments;
    EXPECT_EQ(out, "") << arguments;
  }
}

// The connections the limits admit, with the files their transfers hold,
// never run out of descriptors: the server raises its own limit, and
// refuses to start where the system does not allow what its limits need.
TEST(ServerProgram, DescriptorLimitFitsTheConnectionLimits) {
  kivtest::RunResult r = kivtest::run(
      {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" --root / --max-connections 64", server_path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the limits need 336 file descriptors, the process may open 64"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--max-connections"), std::string::npos) << r.err;
}

// A get-number exchange: the server still answers requests.
int32_t get_number(int fd) {
  uint8_t request[getnumber_request_size];
  encode_getnumber_request(request);
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    return -1;
  }
  uint8_t answer[header_size];
  if (!recv_all(fd, answer, sizeof answer)) return -1;
  return decode_answer(answer).result;
}

class RunningServer : public ::testing::Test {
 protected:
  void start(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--root", dir_.path()});
    std::string error;
    ASSERT_TRUE(server_.start(arguments, dir_.path() + "/server.log", &error)) << error;
  }
  TempDir dir_;
  ServerProcess server_;
};

TEST_F(RunningServer, StopsCleanlyOnSigint) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  int fd = connect_loopback(server_.ptel_port(), kReceiveLimitS);
  EXPECT_GE(get_number(fd), 1);
  EXPECT_EQ(server_.stop(SIGINT), 0);
  close(fd);
}

TEST_F(RunningServer, PrintsItsPortsAndStopsCleanlyOnSigterm) {
  ASSERT_NO_FATAL_FAILURE(start({"--tresk3", "0"}));
  EXPECT_GT(server_.tresk3_port(), 0);
  EXPECT_NE(server_.tresk3_port(), server_.ptel_port());
  int fd = connect_loopback(server_.ptel_port(), kReceiveLimitS);
  ASSERT_GE(fd, 0);
  EXPECT_GE(get_number(fd), 1);
  close(fd);
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_NE(server_.log().find("pTel connection from 127.0.0.1"), std::string::npos);
}

// A new client, retried while connections the server has not yet seen
// closing still count against its bound.
int32_t number_from_new_client(int port) {
  int32_t number = -1;
  for (int attempt = 0; attempt < 200 && number < 1; ++attempt) {
    int fd = connect_loopback(port, kReceiveLimitS);
    number = get_number(fd);
    close(fd);
  }
  return number;
}

TEST_F(RunningServer, BoundsConnectionsAndSurvivesGarbage) {
  ASSERT_NO_FATAL_FAILURE(start({"--tresk3", "0", "--max-connections", "8"}));
  // Held connections count against the bound; the ninth is refused.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(connect_loopback(server_.ptel_port(), kReceiveLimitS));
    ASSERT_GE(get_number(held.back()), 1) << i;
  }
  int refused = connect_loopback(server_.ptel_port(), kReceiveLimitS);
  EXPECT_EQ(get_number(refused), -1);
  close(refused);
  for (int fd : held) close(fd);
  EXPECT_GE(number_from_new_client(server_.ptel_port()), 1);

  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    int port = round % 2 ? server_.tresk3_port() : server_.ptel_port();
    int fd = connect_loopback(port, kReceiveLimitS);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> garbage(1 + random() % 3000);
    for (auto &b : garbage) b = static_cast<uint8_t>(random());
    send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    close(fd);
  }
  EXPECT_GE(number_from_new_client(server_.ptel_port()), 1);
  EXPECT_EQ(server_.stop(), 0) << server_.log();
}

// For clients' time limits: the server stops sending mid-answer but keeps
// the connection open.
// Started with a soft descriptor limit below what its connections need,
// the server raises it: every connection it admits is served.
TEST_F(RunningServer, RaisesItsDescriptorLimitForItsConnections) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 400) GTEST_SKIP() << "hard limit " << saved.rlim_max;
  rlimit low = saved;
  low.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  start({});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(server_.running());
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(connect_loopback(server_.ptel_port(), kReceiveLimitS));
    if (get_number(held.back()) < 1) {
      ADD_FAILURE() << "connection " << i << " not served";
      break;
    }
  }
  for (int fd : held) close(fd);
  EXPECT_EQ(server_.stop(), 0) << server_.log();
}

TEST_F(RunningServer, StallFaultKeepsTheConnectionOpenAndSilent) {
  ASSERT_NO_FATAL_FAILURE(start({"--fault-stall-after", "3", "--fault-count", "1"}));
  int fd = connect_loopback(server_.ptel_port(), kReceiveLimitS);
  ASSERT_GE(fd, 0);
  uint8_t request[getnumber_request_size];
  encode_getnumber_request(request);
  ASSERT_EQ(send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
  uint8_t answer[header_size];
  ASSERT_TRUE(recv_all(fd, answer, 3));
  // Another request is taken, yet nothing more comes and the connection
  // stays open: a closed one would read as 0.
  ASSERT_EQ(send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
  EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // The next connection is served whole.
  int next = connect_loopback(server_.ptel_port(), kReceiveLimitS);
  EXPECT_GE(get_number(next), 1);
  close(next);
  close(fd);
  EXPECT_EQ(server_.stop(), 0);
}

}  // namespace
}  // namespace e2e
