#include "server_options.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "command_line.h"

namespace tbxsrv {

namespace {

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

using Row = cmdline::Row<Options>;
using O = Options;

const std::vector<Row> &option_table() {
  static const std::vector<Row> rows = {
      Row::text("root", [](O &o) -> auto & { return o.root; }),
      Row::number("port", 0, 65535, [](O &o) -> auto & { return o.port; }),
      Row::text("listen", [](O &o) -> auto & { return o.listen_address; }),
      Row::flag("encrypt", [](O &o) -> auto & { return o.encrypt; }),
      // The longest name built from it, the answer pipe of a fetch, must fit
      // the 31 characters of a pipe name.
      Row{"system", true, "1 to 15 characters",
          [](O &o, const char *v) {
            std::size_t n = std::strlen(v);
            if (n == 0 || n > 15 || std::strpbrk(v, "/\\%")) return false;
            o.system_name = v;
            return true;
          }},
      Row{"map", true, "VAR=DIR",
          [](O &o, const char *v) {
            const char *eq = std::strchr(v, '=');
            if (!eq || eq == v || eq[1] == '\0' || std::strchr(v, '%')) return false;
            set_mapping(&o.mappings, std::string(v, eq), eq + 1);
            return true;
          }},
      Row::number("tresk3", 0, 65535, [](O &o) -> auto & { return o.tresk3_port; }),
      Row{"tresk3-host", true, "a host name",
          [](O &o, const char *v) {
            if (std::strlen(v) > 79 || std::strchr(v, ':')) return false;
            o.tresk3_host = v;
            return true;
          }},
      Row{"tresk3-register", true, "HOST:PORT or :PORT",
          [](O &o, const char *v) {
            if (std::strlen(v) > 255 || !std::strchr(v, ':')) return false;
            o.tresk3_register = v;
            return true;
          }},
      Row::number("tresk3-version", 0, INT_MAX, [](O &o) -> auto & { return o.tresk3_version; }),
      Row{"tresk3-compression", true, "NONE, DEFLATE_SPEED or DEFLATE_BEST",
          [](O &o, const char *v) { return parse_compression(v, &o.tresk3_compression); }},
      Row::number("tresk3-cache-bytes", 0, INT_MAX, [](O &o) -> auto & { return o.tresk3_cache_bytes; }),
      Row::number("max-connections", 1, 4096, [](O &o) -> auto & { return o.limits.max_connections; }),
      Row::number("max-pipes", 4, 1 << 28, [](O &o) -> auto & { return o.limits.max_pipes; }),
      Row::number("max-pipe-bytes", 4096, 1 << 30, [](O &o) -> auto & { return o.limits.max_pipe_bytes; }),
      Row::number("max-connection-pipes", 2, 65536,
                  [](O &o) -> auto & { return o.limits.max_connection_pipes; }),
      Row::number("max-connection-pipe-bytes", 4096, 1 << 30,
                  [](O &o) -> auto & { return o.limits.max_connection_pipe_bytes; }),
      Row::number("max-connection-files", 1, 1024,
                  [](O &o) -> auto & { return o.limits.max_connection_files; }),
      Row::number("request-timeout", 1, 86400, [](O &o) -> auto & { return o.limits.request_timeout_s; }),
      Row::flag("verbose", [](O &o) -> auto & { return o.verbose; }),
      Row::flag("quiet", [](O &o) -> auto & { return o.quiet; }),
      Row::number("fault-close-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.close_after; }),
      Row::number("fault-tresk3-close-after", 0, INT_MAX,
                  [](O &o) -> auto & { return o.faults.tresk3_close_after; }),
      Row::number("fault-stall-after", 0, INT_MAX, [](O &o) -> auto & { return o.faults.stall_after; }),
      Row::number("fault-tresk3-stall-after", 0, INT_MAX,
                  [](O &o) -> auto & { return o.faults.tresk3_stall_after; }),
      Row::flag("fault-sweep", [](O &o) -> auto & { return o.faults.sweep; }),
      Row::flag("fault-wrong-length", [](O &o) -> auto & { return o.faults.wrong_length; }),
      Row::flag("fault-long-block", [](O &o) -> auto & { return o.faults.long_block; }),
      Row::number("fault-block-type", 0, 65535, [](O &o) -> auto & { return o.faults.block_type; }),
      Row::flag("fault-corrupt-zlib", [](O &o) -> auto & { return o.faults.corrupt_zlib; }),
      Row::flag("fault-garbage", [](O &o) -> auto & { return o.faults.garbage; }),
      Row::flag("fault-tresk3-garbage", [](O &o) -> auto & { return o.faults.tresk3_garbage; }),
      Row::number("fault-count", 0, INT_MAX, [](O &o) -> auto & { return o.faults.count; }),
  };
  return rows;
}

// Everything served lies under the root: so must every mapped directory.
bool resolve_mappings(Options &o, std::string *message) {
  char real_root[PATH_MAX];
  struct stat st;
  if (!realpath(o.root.c_str(), real_root) || stat(real_root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *message = "root " + o.root + " is not a directory";
    return false;
  }
  std::string inside = std::string(real_root) == "/" ? "/" : std::string(real_root) + "/";
  std::vector<VariableMapping> mappings = {{"TBXDATA", o.root}, {"TBXTOOLS", o.root}};
  for (auto &m : o.mappings) {
    std::string dir = m.directory[0] == '/' ? m.directory : o.root + "/" + m.directory;
    char real_dir[PATH_MAX];
    if (!realpath(dir.c_str(), real_dir) ||
        (real_root != std::string(real_dir) && std::string(real_dir).rfind(inside, 0) != 0)) {
      *message = "--map " + m.name + ": " + dir + " is not a directory inside the root";
      return false;
    }
    set_mapping(&mappings, m.name, dir);
  }
  o.mappings = std::move(mappings);
  return true;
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
  const cmdline::Stop<Options> stop = cmdline::read(argc, argv, option_table(), o);
  switch (stop.kind) {
    case stop.help:
      *message = usage_text();
      return ParseResult::help;
    case stop.missing_value:
      *message = std::string("option ") + stop.word + " needs a value";
      return ParseResult::error;
    case stop.unknown:
      *message = std::string("unknown option ") + stop.word + " (see --help)";
      return ParseResult::error;
    case stop.bad_value:
      *message =
          std::string("bad value for --") + stop.row->name + ": " + stop.value + " (" + stop.row->expects + ")";
      return ParseResult::error;
    case stop.end:
      break;
  }
  if (!o.tresk3_register.empty() && o.tresk3_port >= 0) {
    *message = "--tresk3 and --tresk3-register exclude each other";
    return ParseResult::error;
  }
  if (!stop.given.count("max-pipes")) {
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
  if (!resolve_mappings(o, message)) return ParseResult::error;
  *options = std::move(o);
  return ParseResult::run;
}

}  // namespace tbxsrv
