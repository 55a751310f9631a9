#include "args.h"

#include <charconv>
#include <string_view>

#include "names.h"

namespace {

struct CommandSpec {
  const char *name;
  const char *operands;  // for the help texts
  std::size_t min_operands;
  std::size_t max_operands;
  const char *summary;
  const char *details;  // the command's own help, after its usage line
};

const CommandSpec commands[] = {
    {"servers", "", 0, 0, "the servers of the installation",
     "Prints the servers: the one named by --host and --port first, then those of\n"
     "the installation's server list, with host and port.\n"},
    {"params", "", 0, 0, "the system parameters",
     "Prints the system parameters: name, display name, type, data type, default\n"
     "value, range kind and range.\n"},
    {"groups", "", 0, 0, "the names of the queue groups",
     "Prints the queue groups, one name a line, default first.\n"},
    {"queues", "GROUP", 1, 1, "the queues of a queue group",
     "Prints the queues of GROUP, one a line. The group default lists every queue.\n"},
    {"queue-params", "QUEUE", 1, 1, "the parameters of a queue",
     "Prints the parameters of QUEUE with its values and ranges.\n"},
    {"section", "FILE [SECTION]", 1, 2, "a whole file, or one section of it",
     "Prints FILE, or its SECTION with the sub-sections, as the library returns it.\n"
     "tambrix: a bare file name (office.ini) is the installation's file of that\n"
     "name, locally and on the server; a name with a directory or a %VARIABLE% is\n"
     "asked of the server as written. ppd: a PPD file name.\n"},
    {"sections", "FILE", 1, 1, "the section names of a file",
     "Prints the section names of FILE, one a line; FILE as for section.\n"},
    {"language", "LANG", 1, 1, "the language table",
     "Prints the language table of LANG (tambrix: LANG.ini, ppd: kivconfig.LANG).\n"},
    {"dump", "", 0, 0, "servers, system parameters, every group's queues and their parameters",
     "Prints the servers, the system parameters, every queue group with its queues\n"
     "and the parameters of every queue. A queue that cannot be read is shown as\n"
     "such and the dump goes on; the exit status is then 1.\n"},
    {"check", "", 0, 0, "report the installation's inconsistencies",
     "Reads the whole installation as the library loads it and reports what its\n"
     "clients would otherwise meet in silence, each finding an error (clients get\n"
     "wrong or missing data) or a warning (something is ignored or suspicious).\n"
     "Exit status: 0 without errors, 1 with errors (with --strict, warnings too),\n"
     "2 when the installation cannot be read.\n"
     "  --strict         count warnings as errors\n"},
    {"help", "[COMMAND]", 0, 1, "the help of kivconf, or of one command", "Prints the help of COMMAND, or of kivconf.\n"},
};

const CommandSpec *find_command(std::string_view name) {
  for (const auto &c : commands)
    if (name == c.name) return &c;
  return nullptr;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto &c : commands) names.emplace_back(c.name);
  return names;
}

const char *const option_names[] = {"--backend", "--host",    "--port",      "--local",  "--timeout", "--json",
                                    "--verbose", "--no-header", "--strict", "--help", "--version"};

bool parse_number(std::string_view text, uint32_t limit, uint32_t *out) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > limit) return false;
  *out = value;
  return true;
}

ParsedArgs fail(std::string why, bool json) { return ParsedArgs{std::nullopt, std::move(why), json}; }

std::string with_suggestion(std::string message, std::string_view word, const std::vector<std::string> &known) {
  if (std::optional<std::string> near = nearest_name(word, known)) message += " (did you mean '" + *near + "'?)";
  return message;
}

}  // namespace

std::string usage_line() {
  return "usage: kivconf [--backend " + backend_names() +
         "] [--host H[:P]] [--port P] [--local PATH] [--timeout S] [--json] [--no-header] [--verbose] "
         "COMMAND [ARGS]";
}

std::string help_text() {
  std::string text = usage_line() + "\n\nCommands:\n";
  for (const auto &c : commands) {
    std::string head = std::string("  ") + c.name;
    if (*c.operands) head += std::string(" ") + c.operands;
    head.resize(head.size() < 28 ? 28 : head.size() + 1, ' ');
    text += head + c.summary + "\n";
  }
  text +=
      "\nOptions:\n"
      "  --backend NAME   backend to use (default tambrix)\n"
      "  --host H[:P]     server host, and port (default localhost)\n"
      "  --port P         server port (default 4711; ppd: KPPD_PORT, else 2000)\n"
      "  --local PATH     read locally: PATH is the server file in the local directory\n"
      "                   (ppd: the directory searched first for every file); without\n"
      "                   --host and --port nothing is asked of a server, and a file\n"
      "                   missing there is an error; with either, it is fetched\n"
      "  --timeout S      give up on a server that stays silent for S seconds\n"
      "                   (default 30; 0: wait without limit): whatever a server\n"
      "                   does, a command ends within about S seconds times its\n"
      "                   connect attempts (TRESK3_MAX_CONNECT_RETRY, default 10);\n"
      "                   sets PTEL_ANSWER_TIMEOUT, TRESK_TIMEOUT, TRESK3_TIMEOUT\n"
      "                   (at least 5), TRESK3_BLOCK_TIMEOUT, TRESK3_CONNECT_TIMEOUT\n"
      "                   and KPPD_TIMEOUT where the environment does not\n"
      "  --json           print one JSON document instead of text, also on failure\n"
      "  --no-header      tables as tab-separated rows without headings, for scripts\n"
      "  --strict         check: count warnings as errors\n"
#if defined(_WIN32)
      "  --verbose, -v    accepted; the library's messages go to the debugger output\n"
#else
      "  --verbose, -v    show the library's messages on standard error as they come\n"
#endif
      "  --help, -h       print this help, or with a command that command's\n"
      "  --version        print the version\n"
      "\nExit status: 0 success, 1 failure (check: errors found), 2 bad arguments\n"
      "(check: the installation could not be read). 'kivconf help COMMAND' and\n"
      "'man kivconf' say more.\n";
  return text;
}

std::string command_help(const std::string &command) {
  const CommandSpec *c = find_command(command);
  if (!c) return "";
  std::string text = "usage: kivconf [OPTIONS] " + std::string(c->name);
  if (*c->operands) text += std::string(" ") + c->operands;
  return text + "\n\n" + c->summary + ".\n\n" + c->details + "\nOptions: see 'kivconf --help'.\n";
}

ParsedArgs parse_args(int argc, const char *const *argv) {
  Options opts;
  opts.backend = &default_backend();
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  bool json = false;
  for (std::string_view w : words) {
    if (w == "--") break;
    json = json || w == "--json";
  }

  std::size_t i = 0;
  // An option's value follows it, or is joined with "=".
  auto value_of = [&](std::string_view word, std::string_view name, std::string_view *value) -> bool {
    if (word == name) {
      if (i + 1 >= words.size()) return false;
      *value = words[++i];
      return true;
    }
    *value = word.substr(name.size() + 1);
    return true;
  };
  auto is_option = [](std::string_view word, std::string_view name) {
    return word == name ||
           (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=');
  };

  bool options_done = false;
  bool help = false;
  std::optional<uint32_t> port_option, port_of_host;
  for (; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::string_view value;
    if (options_done || w == "-" || w.empty() || w[0] != '-') {
      if (opts.command.empty())
        opts.command = w;
      else
        opts.operands.emplace_back(w);
    } else if (w == "--") {
      options_done = true;
    } else if (w == "--help" || w == "-h") {
      help = true;
    } else if (w == "--version") {
      opts.action = Options::Action::version;
      return ParsedArgs{opts, {}, json};
    } else if (w == "--json") {
      opts.json = true;
    } else if (w == "--verbose" || w == "-v") {
      opts.verbose = true;
    } else if (w == "--no-header") {
      opts.no_header = true;
    } else if (w == "--strict") {
      opts.strict = true;
    } else if (is_option(w, "--backend")) {
      if (!value_of(w, "--backend", &value)) return fail("--backend needs a value", json);
      opts.backend = find_backend(value);
      if (!opts.backend) return fail("unknown backend '" + std::string(value) + "'", json);
    } else if (is_option(w, "--host")) {
      if (!value_of(w, "--host", &value)) return fail("--host needs a value", json);
      // HOST:PORT, as the servers' own names are written.
      std::size_t colon = value.find(':');
      if (colon != std::string_view::npos) {
        uint32_t port = 0;
        if (colon == 0 || value.find(':', colon + 1) != std::string_view::npos ||
            !parse_number(value.substr(colon + 1), 65535, &port))
          return fail("bad host '" + std::string(value) + "' (HOST or HOST:PORT)", json);
        port_of_host = port;
        value = value.substr(0, colon);
      }
      opts.host = value;
      opts.server_given = true;
    } else if (is_option(w, "--port")) {
      if (!value_of(w, "--port", &value)) return fail("--port needs a value", json);
      uint32_t port = 0;
      if (!parse_number(value, 65535, &port)) return fail("bad port '" + std::string(value) + "'", json);
      port_option = port;
      opts.server_given = true;
    } else if (is_option(w, "--timeout")) {
      // Whole seconds, at most a day: every limit the library takes in
      // milliseconds stays within an int.
      if (!value_of(w, "--timeout", &value)) return fail("--timeout needs a value", json);
      if (!parse_number(value, 86400, &opts.timeout)) return fail("bad timeout '" + std::string(value) + "'", json);
    } else if (is_option(w, "--local")) {
      if (!value_of(w, "--local", &value)) return fail("--local needs a value", json);
      // An empty path would mean no local directory: everything from a server.
      if (value.empty()) return fail("--local needs a path", json);
      opts.local = std::string(value);
    } else {
      std::string_view name = w.substr(0, w.find('='));
      return fail(with_suggestion("unknown option '" + std::string(w) + "'", name,
                                  std::vector<std::string>(std::begin(option_names), std::end(option_names))),
                  json);
    }
  }

  if (port_option && port_of_host && *port_option != *port_of_host)
    return fail("--host names port " + std::to_string(*port_of_host) + ", --port " + std::to_string(*port_option),
                json);
  opts.port = port_option ? *port_option : port_of_host ? *port_of_host : opts.backend->default_port;

  if (opts.command == "help" || help) {
    std::string asked = opts.command == "help" ? (opts.operands.empty() ? "" : opts.operands[0]) : opts.command;
    if (opts.command == "help" && opts.operands.size() > 1) return fail("wrong number of arguments for 'help'", json);
    if (!asked.empty() && !find_command(asked))
      return fail(with_suggestion("unknown command '" + asked + "'", asked, command_names()), json);
    opts.action = Options::Action::help;
    opts.help_command = asked;
    return ParsedArgs{opts, {}, json};
  }
  if (opts.command.empty()) return fail("no command given", json);
  const CommandSpec *command = find_command(opts.command);
  if (!command) return fail(with_suggestion("unknown command '" + opts.command + "'", opts.command, command_names()), json);
  if (opts.operands.size() < command->min_operands || opts.operands.size() > command->max_operands)
    return fail(std::string("wrong number of arguments for '") + command->name + "'", json);
  return ParsedArgs{opts, {}, json};
}
