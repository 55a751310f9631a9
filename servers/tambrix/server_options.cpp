#include "server_options.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tbxsrv {

namespace {

bool parse_int(const char *text, long low, long high, int *out) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool parse_compression(const char *text, int *mode) {
  static const char *const names[] = {"NONE", "DEFLATE_SPEED", "DEFLATE_BEST"};
  for (int i = 0; i < 3; ++i) {
    if (strcasecmp(text, names[i]) == 0) {
      *mode = i + 1;
      return true;
    }
  }
  return false;
}

void set_mapping(std::vector<VariableMapping> *mappings, const std::string &name,
                 const std::string &directory) {
  for (auto &m : *mappings) {
    if (strcasecmp(m.name.c_str(), name.c_str()) == 0) {
      m.directory = directory;
      return;
    }
  }
  mappings->push_back({name, directory});
}

}  // namespace

std::string usage_text() {
  return "usage: tambrix-server --root DIR [options]\n"
         "\n"
         "Serves the ini files under DIR to kivconf clients over pTel pipes (tresk)\n"
         "and, with --tresk3, over a tresk3 port.\n"
         "\n"
         "  --root DIR               directory the files are served from (required)\n"
         "  --port P                 pTel port; 0 (default) picks a free one\n"
         "  --listen ADDR            IPv4 address to listen on (default 127.0.0.1)\n"
         "  --encrypt                ask clients to encipher message payloads\n"
         "  --system NAME            tresk system name (default TAMBRIX)\n"
         "  --map VAR=DIR            directory for %VAR% in remote names; TBXDATA and\n"
         "                           TBXTOOLS default to the root; DIR must lie\n"
         "                           inside the root (a relative DIR is taken there)\n"
         "  --tresk3 PORT            also run a tresk3 server on PORT (0 picks one)\n"
         "  --tresk3-host HOST       host announced in the registration (default empty:\n"
         "                           the client's pTel node)\n"
         "  --tresk3-register TEXT   register a tresk3 server running elsewhere, TEXT\n"
         "                           being HOST:PORT or :PORT (without --tresk3)\n"
         "  --tresk3-version N       version announced in the hello (default 30104;\n"
         "                           below 30007 data blocks are 1024 bytes)\n"
         "  --tresk3-compression M   default announced: NONE, DEFLATE_SPEED, DEFLATE_BEST\n"
         "                           (default NONE)\n"
         "  --tresk3-cache-bytes N   compressed streams kept for repeated gets of\n"
         "                           unchanged files (default 134217728; 0 keeps none)\n"
         "  --max-connections N      connections at once (default 64); when all are\n"
         "                           taken, the oldest one that never completed a\n"
         "                           request is dropped to admit a new client\n"
         "  --max-pipes N            pipes at once; at least, and by default,\n"
         "                           N-CONNECTIONS * N-CONNECTION-PIPES + 2 (2050)\n"
         "  --max-pipe-bytes N       bytes queued in one pipe (default 4194304)\n"
         "  --max-connection-pipes N pipes one connection may hold (default 32)\n"
         "  --max-connection-pipe-bytes N\n"
         "                           bytes queued in the pipes of one connection\n"
         "                           (default 8388608)\n"
         "  --max-connection-files N files the pipe fetches of one connection hold\n"
         "                           open (default 4); a further fetch ends the one\n"
         "                           least recently served\n"
         "  --request-timeout S      seconds a client may take to send a request whole,\n"
         "                           and its answers may wait untaken; then it is\n"
         "                           dropped (default 30). Idle connections are kept.\n"
         "  --verbose                log every pTel request\n"
         "  --quiet                  log nothing\n"
         "  --help                   show this text\n"
         "\n"
         "For tests of clients only (a broken server):\n"
         "  --fault-close-after N    close pTel connections after N bytes sent\n"
         "  --fault-tresk3-close-after N  the same for tresk3 connections\n"
         "  --fault-stall-after N    send nothing more on pTel connections after N bytes,\n"
         "                           keeping them open\n"
         "  --fault-tresk3-stall-after N  the same for tresk3 connections\n"
         "  --fault-sweep            connection k closes (or stalls) k - 1 bytes later\n"
         "                           than the first\n"
         "  --fault-wrong-length     announce wrong file sizes\n"
         "  --fault-long-block       send blocks longer than announced or allowed\n"
         "  --fault-block-type T     send tresk3 data blocks of type T\n"
         "  --fault-corrupt-zlib     send invalid compressed streams\n"
         "  --fault-garbage          answer the first pTel request with garbage and close\n"
         "  --fault-tresk3-garbage   the same for tresk3 connections\n"
         "  --fault-count K          misbehave on the first K connections or get\n"
         "                           requests only\n"
         "\n"
         "The traffic key is read from PTEL_TRAFFIC_KEY (32 hex digits), as by the\n"
         "client. On start the chosen ports are printed on standard output as\n"
         "PTEL_PORT=P and TRESK3_PORT=P, followed by READY. SIGTERM and SIGINT stop\n"
         "the server.\n";
}

ParseResult parse_options(int argc, char **argv, Options *options, std::string *message) {
  Options o;
  bool max_pipes_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char **out) {
      if (i + 1 >= argc) {
        *message = "option " + arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char *v = nullptr;
    auto bad = [&](const char *what) {
      *message = "bad value for " + arg + ": " + (v ? v : "") + " (" + what + ")";
      return ParseResult::error;
    };
    if (arg == "--help" || arg == "-h") {
      *message = usage_text();
      return ParseResult::help;
    } else if (arg == "--encrypt") {
      o.encrypt = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--fault-close-after" || arg == "--fault-tresk3-close-after" ||
               arg == "--fault-stall-after" || arg == "--fault-tresk3-stall-after") {
      if (!value(&v)) return ParseResult::error;
      int n = 0;
      if (!parse_int(v, 0, INT_MAX, &n)) return bad("a number");
      long *target = arg == "--fault-close-after"          ? &o.faults.close_after
                     : arg == "--fault-tresk3-close-after" ? &o.faults.tresk3_close_after
                     : arg == "--fault-stall-after"        ? &o.faults.stall_after
                                                           : &o.faults.tresk3_stall_after;
      *target = n;
    } else if (arg == "--fault-sweep") {
      o.faults.sweep = true;
    } else if (arg == "--fault-wrong-length") {
      o.faults.wrong_length = true;
    } else if (arg == "--fault-long-block") {
      o.faults.long_block = true;
    } else if (arg == "--fault-block-type") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, 65535, &o.faults.block_type)) return bad("0 to 65535");
    } else if (arg == "--fault-corrupt-zlib") {
      o.faults.corrupt_zlib = true;
    } else if (arg == "--fault-garbage") {
      o.faults.garbage = true;
    } else if (arg == "--fault-tresk3-garbage") {
      o.faults.tresk3_garbage = true;
    } else if (arg == "--fault-count") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, INT_MAX, &o.faults.count)) return bad("a number");
    } else if (arg == "--root") {
      if (!value(&v)) return ParseResult::error;
      o.root = v;
    } else if (arg == "--port") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, 65535, &o.port)) return bad("0 to 65535");
    } else if (arg == "--listen") {
      if (!value(&v)) return ParseResult::error;
      o.listen_address = v;
    } else if (arg == "--system") {
      if (!value(&v)) return ParseResult::error;
      // The longest name built from it, the answer pipe of a fetch, must fit
      // the 31 characters of a pipe name.
      std::size_t n = std::strlen(v);
      if (n == 0 || n > 15 || std::strpbrk(v, "/\\%")) return bad("1 to 15 characters");
      o.system_name = v;
    } else if (arg == "--map") {
      if (!value(&v)) return ParseResult::error;
      const char *eq = std::strchr(v, '=');
      if (!eq || eq == v || eq[1] == '\0' || std::strchr(v, '%')) return bad("VAR=DIR");
      set_mapping(&o.mappings, std::string(v, eq), eq + 1);
    } else if (arg == "--tresk3") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, 65535, &o.tresk3_port)) return bad("0 to 65535");
    } else if (arg == "--tresk3-host") {
      if (!value(&v)) return ParseResult::error;
      if (std::strlen(v) > 79 || std::strchr(v, ':')) return bad("a host name");
      o.tresk3_host = v;
    } else if (arg == "--tresk3-register") {
      if (!value(&v)) return ParseResult::error;
      if (std::strlen(v) > 255 || !std::strchr(v, ':')) return bad("HOST:PORT or :PORT");
      o.tresk3_register = v;
    } else if (arg == "--tresk3-version") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, INT_MAX, &o.tresk3_version)) return bad("a number");
    } else if (arg == "--tresk3-compression") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_compression(v, &o.tresk3_compression)) return bad("NONE, DEFLATE_SPEED or DEFLATE_BEST");
    } else if (arg == "--tresk3-cache-bytes") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 0, INT_MAX, &o.tresk3_cache_bytes)) return bad("a number");
    } else if (arg == "--max-connections") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 1, 4096, &o.limits.max_connections)) return bad("1 to 4096");
    } else if (arg == "--max-pipes") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 4, 1 << 28, &o.limits.max_pipes)) return bad("4 to 268435456");
      max_pipes_given = true;
    } else if (arg == "--max-pipe-bytes") {
      if (!value(&v)) return ParseResult::error;
      int n = 0;
      if (!parse_int(v, 4096, 1 << 30, &n)) return bad("4096 to 1073741824");
      o.limits.max_pipe_bytes = static_cast<std::size_t>(n);
    } else if (arg == "--max-connection-pipes") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 2, 65536, &o.limits.max_connection_pipes)) return bad("2 to 65536");
    } else if (arg == "--max-connection-pipe-bytes") {
      if (!value(&v)) return ParseResult::error;
      int n = 0;
      if (!parse_int(v, 4096, 1 << 30, &n)) return bad("4096 to 1073741824");
      o.limits.max_connection_pipe_bytes = static_cast<std::size_t>(n);
    } else if (arg == "--max-connection-files") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 1, 1024, &o.limits.max_connection_files)) return bad("1 to 1024");
    } else if (arg == "--request-timeout") {
      if (!value(&v)) return ParseResult::error;
      if (!parse_int(v, 1, 86400, &o.limits.request_timeout_s)) return bad("1 to 86400");
    } else {
      *message = "unknown option " + arg + " (see --help)";
      return ParseResult::error;
    }
  }
  if (!o.tresk3_register.empty() && o.tresk3_port >= 0) {
    *message = "--tresk3 and --tresk3-register exclude each other";
    return ParseResult::error;
  }
  if (!max_pipes_given) {
    o.limits.max_pipes = o.limits.pipes_connections_hold();
  } else if (o.limits.max_pipes < o.limits.pipes_connections_hold()) {
    *message = "--max-pipes " + std::to_string(o.limits.max_pipes) +
               " is below what the connections may hold (" + std::to_string(o.limits.pipes_connections_hold()) +
               "): clients within their own limits could leave a good fetch without a pipe; lower "
               "--max-connections or --max-connection-pipes instead";
    return ParseResult::error;
  }
  if (o.root.empty()) {
    *message = "--root DIR is required (see --help)";
    return ParseResult::error;
  }
  // Everything served lies under the root: so must every mapped directory.
  char real_root[PATH_MAX];
  struct stat st;
  if (!realpath(o.root.c_str(), real_root) || stat(real_root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *message = "root " + o.root + " is not a directory";
    return ParseResult::error;
  }
  std::string inside = std::string(real_root) == "/" ? "/" : std::string(real_root) + "/";
  std::vector<VariableMapping> mappings = {{"TBXDATA", o.root}, {"TBXTOOLS", o.root}};
  for (auto &m : o.mappings) {
    std::string dir = m.directory[0] == '/' ? m.directory : o.root + "/" + m.directory;
    char real_dir[PATH_MAX];
    if (!realpath(dir.c_str(), real_dir) ||
        (real_root != std::string(real_dir) && std::string(real_dir).rfind(inside, 0) != 0)) {
      *message = "--map " + m.name + ": " + dir + " is not a directory inside the root";
      return ParseResult::error;
    }
    set_mapping(&mappings, m.name, dir);
  }
  o.mappings = std::move(mappings);
  *options = std::move(o);
  return ParseResult::run;
}

}  // namespace tbxsrv
