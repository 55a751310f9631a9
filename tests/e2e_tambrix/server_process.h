// tambrix-server as a child process of a test: started on 127.0.0.1 with
// port 0, its printed ports read back, stopped with SIGTERM. Under Wine it is
// the Linux server of a native build.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // Starts the server with --listen 127.0.0.1 --port 0 and the given
  // arguments; its standard error goes to log_path. False with a reason when
  // it does not report READY within a few seconds.
  bool start(const std::vector<std::string> &arguments, const std::string &log_path,
             std::string *error);
  // The signal (SIGTERM unless told) and wait: the exit status (0 after a
  // clean shutdown), or -1 when it was not running or ended by a signal.
  int stop(int signal_number = SIGTERM);

  bool running() const;
  int ptel_port() const { return ptel_port_; }
  int tresk3_port() const { return tresk3_port_; }
  // What the server logged so far.
  std::string log() const;
#ifndef _WIN32
  int pid() const { return process_.pid(); }
#endif

 private:
  kivtest::ChildProcess process_;
  int ptel_port_ = -1;
  int tresk3_port_ = -1;
  std::string log_path_;
};

// The server binary under test.
const char *server_path();

}  // namespace e2e
