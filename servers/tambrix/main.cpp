// tambrix-server: a reference TAMBRIX server for kivconf clients.
#include <cstdio>

#include "event_loop.h"
#include "server_cipher.h"
#include "server_log.h"
#include "server_options.h"

int main(int argc, char **argv) {
  using namespace tbxsrv;
  Options options;
  std::string message;
  switch (parse_options(argc, argv, &options, &message)) {
    case ParseResult::help:
      std::fputs(message.c_str(), stdout);
      return 0;
    case ParseResult::error:
      std::fprintf(stderr, "tambrix-server: %s\n", message.c_str());
      return 2;
    case ParseResult::run:
      break;
  }
  set_log_level(options.quiet ? LogLevel::quiet
                              : options.verbose ? LogLevel::verbose : LogLevel::normal);
  if (!cipher_load_key()) {
    std::fprintf(stderr, "tambrix-server: PTEL_TRAFFIC_KEY is not 32 hex digits\n");
    return 2;
  }

  EventLoop loop(options);
  if (!loop.start(&message)) {
    std::fprintf(stderr, "tambrix-server: %s\n", message.c_str());
    return 1;
  }
  std::printf("PTEL_PORT=%d\n", loop.ptel_port());
  if (loop.tresk3_port() >= 0) std::printf("TRESK3_PORT=%d\n", loop.tresk3_port());
  std::printf("READY\n");
  std::fflush(stdout);
  log_line(LogLevel::normal, "serving %s on port %d%s", options.root.c_str(), loop.ptel_port(),
           options.encrypt ? ", enciphered" : "");
  if (options.faults.any()) log_line(LogLevel::normal, "test faults on: misbehaving on purpose");
  return loop.run();
}
