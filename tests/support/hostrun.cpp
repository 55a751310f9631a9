// kiv-hostrun: runs a Linux program for a test that runs under Wine.
//
// Wine starts Linux programs, but the Windows side can neither wait for them
// nor stop them, and pipes do not reach them. So this helper runs the program
// with its output in files and stops it when the test asks through a file:
//
//   kiv-hostrun --stdout F --stderr F --stop F --status F [--limit SECONDS]
//               [--env NAME=VALUE]... [--unset NAME]... -- PROGRAM [ARGUMENTS...]
//
// --env and --unset change the program's environment only.
// Standard output goes to the --stdout file, standard error is appended to the
// --stderr file (or goes with standard output when the two are the same). When the --stop file appears, the program gets the signal
// whose number the file holds (SIGTERM when it holds none); after --limit
// seconds (default 300, so a crashed test leaves nothing behind for long) it
// gets SIGTERM. SIGKILL follows 5 seconds later. When it has ended, "exit N" or
// "signal N" is written to the --status file, which appears whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string out, err, stop, status;
  long limit_s = 300;
  std::vector<std::string> set, unset;
  std::vector<char *> program;
};

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool parse(int argc, char **argv, Options *o) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return false;
    std::string key = argv[i];
    const char *value = argv[i + 1];
    if (key == "--stdout") o->out = value;
    else if (key == "--stderr") o->err = value;
    else if (key == "--stop") o->stop = value;
    else if (key == "--status") o->status = value;
    else if (key == "--limit") o->limit_s = std::atol(value);
    else if (key == "--env" && std::strchr(value, '=')) o->set.push_back(value);
    else if (key == "--unset") o->unset.push_back(value);
    else return false;
  }
  for (++i; i < argc; ++i) o->program.push_back(argv[i]);
  o->program.push_back(nullptr);
  return !o->out.empty() && !o->err.empty() && !o->stop.empty() && !o->status.empty() &&
         o->program.size() > 1 && o->limit_s > 0;
}

[[noreturn]] void run_child(const Options &o) {
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The same file for both: one descriptor, so that nothing is overwritten.
  int err = o.err == o.out ? out : ::open(o.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  for (const std::string &name : o.unset) ::unsetenv(name.c_str());
  for (const std::string &setting : o.set) {
    std::size_t eq = setting.find('=');
    ::setenv(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1, 1);
  }
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::execv(o.program[0], o.program.data());
  std::fprintf(stderr, "kiv-hostrun: cannot run %s: %s\n", o.program[0], std::strerror(errno));
  _exit(127);
}

void write_status(const std::string &path, int status) {
  char text[32];
  if (WIFEXITED(status))
    std::snprintf(text, sizeof text, "exit %d\n", WEXITSTATUS(status));
  else
    std::snprintf(text, sizeof text, "signal %d\n", WTERMSIG(status));
  std::string partial = path + ".part";
  if (FILE *f = std::fopen(partial.c_str(), "w")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(partial.c_str(), path.c_str());
  }
}

// The signal the stop file asks for, or 0 while there is no stop file.
int stop_signal(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  int number = 0;
  if (std::fscanf(f, "%d", &number) != 1 || number <= 0 || number >= NSIG) number = SIGTERM;
  std::fclose(f);
  return number;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: kiv-hostrun --stdout F --stderr F --stop F --status F [--limit S]\n"
                 "       [--env NAME=VALUE]... [--unset NAME]... -- PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) run_child(o);

  const long long deadline = now_ms() + o.limit_s * 1000LL;
  long long kill_at = -1;  // when SIGKILL follows an unanswered SIGTERM
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return 1;
    long long now = now_ms();
    int signal_number = kill_at < 0 ? stop_signal(o.stop) : 0;
    if (kill_at < 0 && now >= deadline && signal_number == 0) signal_number = SIGTERM;
    if (signal_number != 0) {
      ::kill(child, signal_number);
      kill_at = now + 5000;
    } else if (kill_at >= 0 && now >= kill_at) {
      ::kill(child, SIGKILL);
    }
    ::usleep(10000);
  }
  write_status(o.status, status);
  return 0;
}
