// A Linux program (tambrix-server, ppd-server) started by a test that runs
// under Wine. Wine can start it but not wait for it or stop it, so it runs
// under kiv-hostrun from the native build, which talks to us through files.
#pragma once

#include <string>
#include <vector>

namespace kivtest {

// bin/ of the native build (the KIVCONF_HOST_TOOLS_DIR cache variable); empty
// when the cross build was configured without one.
std::string host_tools_dir();

// Why end-to-end tests cannot run here, or empty when they can.
std::string host_tools_missing(const std::vector<std::string> &programs);

class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess();
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  // argv[0] is a Linux path. Standard error is appended to stderr_path (a
  // Linux path). env holds NAME=VALUE settings, unset names to remove, for
  // the program only.
  bool start(const std::vector<std::string> &argv, const std::string &stderr_path,
             const std::vector<std::string> &env, const std::vector<std::string> &unset,
             std::string *error);
  // Waits until the program's standard output contains marker. False when
  // it ended or the time ran out first; text holds the output so far.
  bool wait_for_output(const std::string &marker, int timeout_ms, std::string *text);
  // Sends the signal (Linux numbering, SIGTERM unless told) and waits: the
  // exit status, or -1 when it ended by a signal or did not end within a few
  // seconds.
  int stop(int signal_number = 15);
  bool running() const { return running_; }

 private:
  bool running_ = false;
  std::string dir_;  // Linux path of this process's control files
};

// A Linux path as a path of Wine's Z: drive.
std::string wine_path(const std::string &linux_path);

}  // namespace kivtest
