#include "ppd_server_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool parse_int(const char *text, int low, int high, int *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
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
  bool port_given = false;
  for (int i = 1; i < argc; i += 2) {  // every option takes a value
    const char *arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return ParseResult::help;
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (std::strcmp(arg, "--root") == 0 && value) {
      options->root = value;
    } else if (std::strcmp(arg, "--bind") == 0 && value) {
      options->bind = value;
    } else if (std::strcmp(arg, "--port") == 0) {
      ok = parse_int(value, 0, 65535, &options->port);
      port_given = true;
    } else if (std::strcmp(arg, "--max-clients") == 0) {
      ok = parse_int(value, 1, 1024, &options->max_clients);
    } else if (std::strcmp(arg, "--idle-timeout") == 0) {
      ok = parse_int(value, 1, 86400, &options->idle_timeout_s);
    } else if (std::strcmp(arg, "--request-timeout") == 0) {
      ok = parse_int(value, 1, 86400, &options->request_timeout_s);
    } else {
      *message = std::string("unknown or incomplete option: ") + arg;
      return ParseResult::error;
    }
    if (!ok) {
      *message = std::string("invalid value for ") + arg;
      return ParseResult::error;
    }
  }
  if (!port_given) {
    if (const char *env = std::getenv("KPPD_PORT")) {
      if (!parse_int(env, 1, 65535, &options->port)) {
        *message = "KPPD_PORT is not a port number";
        return ParseResult::error;
      }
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
