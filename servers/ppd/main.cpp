// ppd-server: a PPD server for development, tests and installations
// without one of their own.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ppd/ppd_reader.h"
#include "ppd_listener.h"
#include "ppd_server_options.h"

using namespace kiv;

namespace {

int g_stop_pipe[2] = {-1, -1};

void request_stop(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char **argv) {
  PpdServerOptions options;
  std::string message;
  switch (parse_ppd_server_options(argc, argv, &options, &message)) {
    case ParseResult::help:
      std::fputs(ppd_server_usage(), stdout);
      std::fputs(ppd_fault_usage(), stdout);
      return 0;
    case ParseResult::error:
      std::fprintf(stderr, "ppd-server: %s\n%s", message.c_str(), ppd_server_usage());
      return 2;
    case ParseResult::run:
      break;
  }
  // Every file the reader opens must lie under the root.
  if (ppd_set_root(options.root.c_str()) != 0) {
    std::fprintf(stderr, "ppd-server: not a directory: %s\n", options.root.c_str());
    return 2;
  }
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::perror("ppd-server: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A large reply grows in place in its session's heap. Grown by remapping,
  // as the allocator starts out doing for large blocks, every growth step
  // waits for the other sessions' page faults on the process's memory map:
  // a few large replies at once then take seconds instead of milliseconds.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  return run_ppd_listener(options, g_stop_pipe[0]);
}
