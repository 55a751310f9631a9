#include "server_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char **environ;

namespace kivbench {

bool ServerChild::start(const std::vector<std::string> &arguments, std::string *error) {
  std::vector<std::string> args = {TAMBRIX_SERVER_PATH, "--listen", "127.0.0.1", "--port", "0", "--quiet"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    *error = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
    return false;
  }
  std::string text;
  while (text.find("READY\n") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PTEL_PORT=", 0) == 0) ptel_port_ = std::atoi(line.c_str() + 10);
    if (line.rfind("TRESK3_PORT=", 0) == 0) tresk3_port_ = std::atoi(line.c_str() + 12);
  }
  if (text.find("READY\n") == std::string::npos || ptel_port_ <= 0) {
    *error = "tambrix-server did not get ready; it printed \"" + text + "\"";
    stop();
    return false;
  }
  return true;
}

void ServerChild::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace kivbench
