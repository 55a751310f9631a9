#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace e2e {

namespace {
constexpr int start_limit_ms = 10000;
}

const char *server_path() { return TAMBRIX_SERVER_PATH; }

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::running() const { return pid_ > 0; }

bool ServerProcess::start(const std::vector<std::string> &arguments, const std::string &log_path,
                          std::string *error) {
  log_path_ = log_path;
  std::vector<std::string> args = {server_path(), "--listen", "127.0.0.1", "--port", "0"};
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
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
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
  bool ready = false;
  while (!ready) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, start_limit_ms) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    ready = text.find("READY\n") != std::string::npos;
  }
  close(out[0]);
  return take_ports(text, ready, error);
}

int ServerProcess::stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  int status = 0;
  pid_t done = waitpid(pid_, &status, 0);
  pid_ = -1;
  if (done < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ServerProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace e2e
