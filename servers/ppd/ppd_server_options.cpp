#include "ppd_server_options.h"

#include <climits>
#include <cstdlib>

#include "command_line.h"

namespace {

using Row = cmdline::Row<PpdServerOptions>;
using O = PpdServerOptions;

const std::vector<Row> &option_table() {
  static const std::vector<Row> rows = {
      Row::text("root", [](O &o) -> auto & { return o.root; }),
      Row::text("bind", [](O &o) -> auto & { return o.bind; }),
      Row::number("port", 0, 65535, [](O &o) -> auto & { return o.port; }),
      Row::number("max-clients", 1, 1024, [](O &o) -> auto & { return o.max_clients; }),
      Row::number("idle-timeout", 1, 86400, [](O &o) -> auto & { return o.idle_timeout_s; }),
      Row::number("request-timeout", 1, 86400, [](O &o) -> auto & { return o.request_timeout_s; }),
      Row::number("fault-close-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.close_after; }),
      Row::number("fault-stall-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.stall_after; }),
      Row::flag("fault-sweep", [](O &o) -> auto & { return o.faults.sweep; }),
      Row::flag("fault-wrong-length", [](O &o) -> auto & { return o.faults.wrong_length; }),
      Row::flag("fault-long-frame", [](O &o) -> auto & { return o.faults.long_frame; }),
      Row::flag("fault-garbage", [](O &o) -> auto & { return o.faults.garbage; }),
      Row::number("fault-count", 0, INT_MAX, [](O &o) -> auto & { return o.faults.count; }),
  };
  return rows;
}

}  // namespace

const char *ppd_server_usage() {
  return "usage: ppd-server --root DIR [--port P] [--bind ADDRESS] [--max-clients N]\n"
         "                  [--idle-timeout S] [--request-timeout S]\n"
         "\n"
         "Answers PPD key and section requests from the files under DIR.\n"
         "  --root DIR          directory tree served; requests never reach outside it\n"
         "  --port P            TCP port (default: KPPD_PORT, else 2000); 0 picks a free\n"
         "                      port, printed on standard output as \"listening on ADDRESS port P\"\n"
         "  --bind ADDRESS      IPv4 address to listen on (default 127.0.0.1)\n"
         "  --max-clients N     sessions at once (default 16), each a thread with at most\n"
         "                      one reply; when all are taken, the oldest client that\n"
         "                      never had a reply is dropped and the new one waits until\n"
         "                      that session has stopped, else the new one is turned away\n"
         "  --idle-timeout S    seconds a client may stay silent after connecting or after\n"
         "                      a reply before it is dropped (default 300)\n"
         "  --request-timeout S seconds from the first byte of a request to its last, and\n"
         "                      that a reply may wait without the client taking any of\n"
         "                      it, before the client is dropped (default 30, never more\n"
         "                      than the idle limit)\n"
         "  --help              this text\n"
         "The search roots KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME are\n"
         "taken from the environment and must lie inside DIR. One log line per request\n"
         "goes to standard error; SIGTERM or SIGINT shut the server down.\n";
}

ParseResult parse_ppd_server_options(int argc, char **argv, PpdServerOptions *options, std::string *message) {
  const cmdline::Stop<PpdServerOptions> stop = cmdline::read(argc, argv, option_table(), *options);
  switch (stop.kind) {
    case stop.help:
      return ParseResult::help;
    case stop.missing_value:
    case stop.unknown:
      *message = std::string("unknown or incomplete option: ") + stop.word;
      return ParseResult::error;
    case stop.bad_value:
      *message = std::string("invalid value for --") + stop.row->name;
      return ParseResult::error;
    case stop.end:
      break;
  }
  if (!stop.given.count("port")) {
    if (const char *env = std::getenv("KPPD_PORT")) {
      long port = 0;
      if (!cmdline::parse_long(env, 1, 65535, &port)) {
        *message = "KPPD_PORT is not a port number";
        return ParseResult::error;
      }
      options->port = static_cast<int>(port);
    }
  }
  if (options->root.empty()) {
    *message = "--root is required";
    return ParseResult::error;
  }
  // A request started is never given longer than silence would be.
  if (options->request_timeout_s > options->idle_timeout_s) options->request_timeout_s = options->idle_timeout_s;
  return ParseResult::run;
}
