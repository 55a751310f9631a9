#include "ppd_server_options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

namespace {

bool parse_long(const char *text, long low, long high, long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

// One option: its name without the dashes, whether it takes a value, and
// what it sets; false for a value it refuses.
struct OptionRow {
  const char *name;
  bool takes_value;
  std::function<bool(PpdServerOptions &, const char *value)> take;
};

template <typename Field>
OptionRow flag(const char *name, Field field) {
  return {name, false, [field](PpdServerOptions &o, const char *) {
            field(o) = true;
            return true;
          }};
}

template <typename Field>
OptionRow text(const char *name, Field field) {
  return {name, true, [field](PpdServerOptions &o, const char *value) {
            field(o) = value;
            return true;
          }};
}

// A whole number from low to high.
template <typename Field>
OptionRow number(const char *name, long low, long high, Field field) {
  return {name, true, [=](PpdServerOptions &o, const char *value) {
            long n = 0;
            if (!parse_long(value, low, high, &n)) return false;
            field(o) = static_cast<std::remove_reference_t<decltype(field(o))>>(n);
            return true;
          }};
}

using O = PpdServerOptions;

const std::vector<OptionRow> &option_table() {
  static const std::vector<OptionRow> rows = {
      text("root", [](O &o) -> auto & { return o.root; }),
      text("bind", [](O &o) -> auto & { return o.bind; }),
      number("port", 0, 65535, [](O &o) -> auto & { return o.port; }),
      number("max-clients", 1, 1024, [](O &o) -> auto & { return o.max_clients; }),
      number("idle-timeout", 1, 86400, [](O &o) -> auto & { return o.idle_timeout_s; }),
      number("request-timeout", 1, 86400, [](O &o) -> auto & { return o.request_timeout_s; }),
      number("fault-close-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.close_after; }),
      number("fault-stall-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.stall_after; }),
      flag("fault-sweep", [](O &o) -> auto & { return o.faults.sweep; }),
      flag("fault-wrong-length", [](O &o) -> auto & { return o.faults.wrong_length; }),
      flag("fault-long-frame", [](O &o) -> auto & { return o.faults.long_frame; }),
      flag("fault-garbage", [](O &o) -> auto & { return o.faults.garbage; }),
      number("fault-count", 0, INT_MAX, [](O &o) -> auto & { return o.faults.count; }),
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
  // Each row answers with a value of its own, so that a prefix of several
  // names is refused as ambiguous rather than taken for the first.
  constexpr int first_row = 256;
  const std::vector<OptionRow> &rows = option_table();
  std::vector<option> longs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    longs.push_back({rows[i].name, rows[i].takes_value ? required_argument : no_argument, nullptr,
                     first_row + static_cast<int>(i)});
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({});

  bool port_given = false;
  // Options end at the first other word ("+"), missing values are told
  // apart (":"), and the messages are ours. Scanning starts afresh (0).
  opterr = 0;
  optind = 0;
  for (;;) {
    const int word = optind > 0 ? optind : 1;  // the word getopt_long looks at
    const int c = getopt_long(argc, argv, "+:h", longs.data(), nullptr);
    if (c == -1) break;
    if (c == 'h') return ParseResult::help;
    if (c < first_row) {  // unknown, or its value missing
      *message = std::string("unknown or incomplete option: ") + argv[word];
      return ParseResult::error;
    }
    const OptionRow &row = rows[static_cast<std::size_t>(c - first_row)];
    if (!row.take(*options, optarg)) {
      *message = std::string("invalid value for --") + row.name;
      return ParseResult::error;
    }
    port_given |= std::strcmp(row.name, "port") == 0;
  }
  if (optind < argc) {
    *message = std::string("unknown or incomplete option: ") + argv[optind];
    return ParseResult::error;
  }
  if (!port_given) {
    if (const char *env = std::getenv("KPPD_PORT")) {
      long port = 0;
      if (!parse_long(env, 1, 65535, &port)) {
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
