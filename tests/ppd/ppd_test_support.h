// Helpers of the PPD tests: raw loopback sockets (ppd_test_support.cpp, and
// ppd_test_support_win32.cpp through Windows Sockets) and ppd-server as a
// child process (ppd_server_process.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "ppd_env.h"

namespace ppdtest {

// A listening socket on address:port (0 picks one); connections wait in
// the backlog until accepted.
class Listener {
 public:
  Listener(const char *address, uint16_t port);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  uint16_t port() const { return port_; }
  bool ok() const { return fd_ >= 0; }
  // The next connection, or -1 (waits at most timeout_ms for one).
  int accept_one(int timeout_ms = 5000);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Everything the peer sends until it closes (or nothing arrives within timeout_ms).
std::string read_all(int fd, int timeout_ms = 5000);
void send_all(int fd, const std::string &bytes);
// True when the peer closes the connection (within timeout_ms) before
// sending anything more.
bool peer_closed(int fd, int timeout_ms = 5000);
// A client connection to address:port, or -1.
int connect_to(const char *address, uint16_t port);
int close_socket(int fd);
// Two connected stream sockets (a loopback connection where the system has
// no socket pairs); false when they cannot be made.
bool socket_pair(int fds[2]);
#ifndef _WIN32
// One request to 127.0.0.1:port on a fresh connection, ended by "CLOSE": the
// reply's strings up to and with "#END#" (the code alone when it is neither
// 0 nor 3), or empty when none came within ten seconds a receive.
std::vector<std::string> fetch(uint16_t port, const std::vector<std::string> &request);
// The most a socket's send buffer grows to (the system's tcp_wmem), 4 MiB
// where it cannot be read: a reply larger than this plus the client's
// receive buffer cannot leave the server before the client reads.
std::size_t largest_send_buffer();
#endif

// ppd-server started as a child on 127.0.0.1 with "--port 0", or with the
// port of a KPPD_PORT setting in env. Under Wine it is the Linux server of a
// native build.
class ServerProcess {
 public:
  ServerProcess(const std::string &root, const std::vector<std::string> &env,
                const std::vector<std::string> &extra_args = {}, const char *bind = "127.0.0.1");
  ~ServerProcess() = default;
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  bool running() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
  int stop();
  // What the server wrote on standard error so far (after stop(): all of it).
  std::string log();
#ifndef _WIN32
  int pid() const { return process_.pid(); }  // -1 when not running
#endif

 private:
  kivtest::ChildProcess process_;
  uint16_t port_ = 0;
};

// Runs a program with arguments; its exit status and standard output.
using RunResult = kivtest::RunResult;
RunResult run_program(const std::vector<std::string> &argv);

std::string sample_root();  // the sample PPD installation of the source tree

}  // namespace ppdtest
