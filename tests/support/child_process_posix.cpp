// Children on POSIX: programs through posix_spawn, functions through fork.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child_process_os.h"

extern char **environ;

namespace kivtest {

struct ChildProcess::Running::Native {
  pid_t pid = -1;
  bool reaped = false;
  int status = -1;
};

namespace {

std::string name_of(const std::string &setting) { return setting.substr(0, setting.find('=')); }

// This process's environment with the setup's changes.
std::vector<std::string> child_environment(const ChildSetup &setup) {
  std::vector<std::string> names = setup.unset;
  for (const std::string &setting : setup.env) names.push_back(name_of(setting));
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    bool changed = false;
    for (const std::string &name : names) changed |= name_of(*e) == name;
    if (!changed) env.push_back(*e);
  }
  env.insert(env.end(), setup.env.begin(), setup.env.end());
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (std::string &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::Running::~Running() = default;

std::unique_ptr<ChildProcess::Running> ChildProcess::Running::launch(const std::vector<std::string> &argv,
                                                                     const ChildSetup &setup,
                                                                     const std::string &dir,
                                                                     bool *windows_text, std::string *error) {
  *windows_text = false;
  const std::string out = setup.stdout_path.empty() ? dir + "/stdout" : setup.stdout_path;
  const std::string err = setup.stderr_path.empty() ? dir + "/stderr" : setup.stderr_path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setup.merge_stderr)
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Only the three streams: a socket of the test that a long-lived child
  // kept open would outlive the test's own close.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(setup);
  std::vector<char *> arg_pointers = pointers(args);
  std::vector<char *> env_pointers = pointers(env);
  pid_t pid = -1;
  const bool search = argv[0].find('/') == std::string::npos;
  int rc = (search ? posix_spawnp : posix_spawn)(&pid, argv[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                                 env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  auto running = std::make_unique<Running>();
  running->native = std::make_unique<Native>();
  running->native->pid = pid;
  return running;
}

bool ChildProcess::start_function(std::function<std::string()> body, std::string *error) {
  if (!prepare(error)) return false;
  const std::string result_path = dir_ + "/result";
  std::fflush(nullptr);  // nothing buffered here is written twice
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string bytes;
    try {
      bytes = body();
    } catch (...) {
      _exit(1);
    }
    FILE *f = std::fopen(result_path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) written = false;
    _exit(written ? 0 : 1);
  }
  if (pid < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    abandon();
    return false;
  }
  running_ = std::make_unique<Running>();
  running_->native = std::make_unique<Running::Native>();
  running_->native->pid = pid;
  return true;
}

bool ChildProcess::Running::ended(int *status) {
  if (!native->reaped) {
    int raw = 0;
    pid_t done = ::waitpid(native->pid, &raw, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return false;
    native->reaped = true;
    native->status = done == native->pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  *status = native->status;
  return true;
}

void ChildProcess::Running::signal(int signal_number) {
  if (!native->reaped) ::kill(native->pid, signal_number);
}

void ChildProcess::Running::kill() { signal(SIGKILL); }

int ChildProcess::pid() const { return running_ ? running_->native->pid : -1; }

namespace child_os {

const int poll_ms = 1;

bool make_dir(std::string *dir, std::string *error) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-child-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "cannot create " + pattern + ": " + std::strerror(errno);
    return false;
  }
  *dir = pattern;
  return true;
}

void remove_dir(const std::string &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void sleep_ms(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace child_os

}  // namespace kivtest
