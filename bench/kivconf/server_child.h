// tambrix-server as a child process of the benchmark: started on 127.0.0.1
// with port 0, its printed ports read back, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivbench {

class ServerChild {
 public:
  ServerChild() = default;
  ~ServerChild() { stop(); }
  ServerChild(const ServerChild &) = delete;
  ServerChild &operator=(const ServerChild &) = delete;

  bool start(const std::vector<std::string> &arguments, std::string *error);
  void stop();
  int ptel_port() const { return ptel_port_; }
  int tresk3_port() const { return tresk3_port_; }

 private:
  pid_t pid_ = -1;
  int ptel_port_ = -1;
  int tresk3_port_ = -1;
};

}  // namespace kivbench
