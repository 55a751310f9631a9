// tambrix-server as a child process of a test: started on 127.0.0.1 with
// port 0, its printed ports read back, stopped with SIGTERM. Under Wine it is
// the Linux server of a native build, run through kiv-hostrun
// (server_process_win32.cpp).
#pragma once

#include <sys/types.h>

#include <csignal>

#ifdef _WIN32
#include "host_process.h"
#endif

#include <string>
#include <vector>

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
  pid_t pid() const { return pid_; }
#endif

 private:
  // The ports printed before READY; false with the reason (server stopped)
  // when it did not get ready.
  bool take_ports(const std::string &printed, bool ready, std::string *error);

#ifdef _WIN32
  kivtest::HostProcess process_;
#else
  pid_t pid_ = -1;
#endif
  int ptel_port_ = -1;
  int tresk3_port_ = -1;
  std::string log_path_;
};

// The server binary under test.
const char *server_path();

}  // namespace e2e
