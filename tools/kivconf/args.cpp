#include "args.h"

#include <charconv>
#include <string_view>

namespace {

struct CommandSpec {
  const char *name;
  const char *operands;  // for the help text
  std::size_t min_operands;
  std::size_t max_operands;
  const char *summary;
};

const CommandSpec commands[] = {
    {"servers", "", 0, 0, "the servers of the installation"},
    {"params", "", 0, 0, "the system parameters"},
    {"queues", "GROUP", 1, 1, "the queues of a queue group"},
    {"queue-params", "QUEUE", 1, 1, "the parameters of a queue"},
    {"section", "FILE [SECTION]", 1, 2, "a whole file, or one section of it"},
    {"sections", "FILE", 1, 1, "the section names of a file"},
    {"language", "LANG", 1, 1, "the language table"},
    {"dump", "", 0, 0, "servers, system parameters, every group's queues and their parameters"},
    {"check", "", 0, 0, "report the installation's inconsistencies (exit 1 with findings)"},
};

const CommandSpec *find_command(std::string_view name) {
  for (const auto &c : commands)
    if (name == c.name) return &c;
  return nullptr;
}

bool parse_port(std::string_view text, uint32_t *port) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  *port = value;
  return true;
}

// Whole seconds, at most a day: every limit the library takes in
// milliseconds stays within an int.
bool parse_seconds(std::string_view text, uint32_t *seconds) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 86400) return false;
  *seconds = value;
  return true;
}

ParsedArgs fail(std::string why) { return ParsedArgs{std::nullopt, std::move(why)}; }

}  // namespace

std::string usage_line() {
  return "usage: kivconf [--backend " + backend_names() +
         "] [--host H] [--port P] [--local PATH] [--timeout S] [--json] [--verbose] COMMAND [ARGS]";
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
      "  --host H         server host (default localhost)\n"
      "  --port P         server port (default 4711; ppd: KPPD_PORT, else 2000)\n"
      "  --local PATH     read locally: PATH is the server file in the local directory;\n"
      "                   with --host or --port, files missing there come from the server\n"
      "                   (ppd: the directory searched first for every file)\n"
      "  --timeout S      give up on a server that stays silent for S seconds\n"
      "                   (default 30; 0: wait without limit): whatever a server\n"
      "                   does, a command ends within about S seconds times its\n"
      "                   connect attempts (TRESK3_MAX_CONNECT_RETRY, default 10);\n"
      "                   sets PTEL_ANSWER_TIMEOUT, TRESK_TIMEOUT, TRESK3_TIMEOUT\n"
      "                   (at least 5), TRESK3_BLOCK_TIMEOUT, TRESK3_CONNECT_TIMEOUT\n"
      "                   and KPPD_TIMEOUT where the environment does not\n"
      "  --json           print one JSON document instead of text\n"
#if defined(_WIN32)
      "  --verbose        accepted; the library's messages go to the debugger output\n"
#else
      "  --verbose        show the library's messages on standard error\n"
#endif
      "  --help, --version\n";
  return text;
}

ParsedArgs parse_args(int argc, const char *const *argv) {
  Options opts;
  opts.backend = &default_backend();
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  std::size_t i = 0;
  // An option's value follows it, or is joined with "=".
  auto value_of = [&](std::string_view word, std::string_view name,
                      std::string_view *value) -> bool {
    if (word == name) {
      if (i + 1 >= words.size()) return false;
      *value = words[++i];
      return true;
    }
    *value = word.substr(name.size() + 1);
    return true;
  };
  auto is_option = [](std::string_view word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                            word[name.size()] == '=');
  };

  bool options_done = false;
  bool port_given = false;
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
      opts.action = Options::Action::help;
      return ParsedArgs{opts, {}};
    } else if (w == "--version") {
      opts.action = Options::Action::version;
      return ParsedArgs{opts, {}};
    } else if (w == "--json") {
      opts.json = true;
    } else if (w == "--verbose" || w == "-v") {
      opts.verbose = true;
    } else if (is_option(w, "--backend")) {
      if (!value_of(w, "--backend", &value)) return fail("--backend needs a value");
      opts.backend = find_backend(value);
      if (!opts.backend) return fail("unknown backend '" + std::string(value) + "'");
    } else if (is_option(w, "--host")) {
      if (!value_of(w, "--host", &value)) return fail("--host needs a value");
      opts.host = value;
      opts.server_given = true;
    } else if (is_option(w, "--port")) {
      if (!value_of(w, "--port", &value)) return fail("--port needs a value");
      if (!parse_port(value, &opts.port)) return fail("bad port '" + std::string(value) + "'");
      port_given = true;
      opts.server_given = true;
    } else if (is_option(w, "--timeout")) {
      if (!value_of(w, "--timeout", &value)) return fail("--timeout needs a value");
      if (!parse_seconds(value, &opts.timeout)) return fail("bad timeout '" + std::string(value) + "'");
    } else if (is_option(w, "--local")) {
      if (!value_of(w, "--local", &value)) return fail("--local needs a value");
      opts.local = std::string(value);
    } else {
      return fail("unknown option '" + std::string(w) + "'");
    }
  }

  if (!port_given) opts.port = opts.backend->default_port;
  if (opts.command.empty()) return fail("no command given");
  const CommandSpec *command = find_command(opts.command);
  if (!command) return fail("unknown command '" + opts.command + "'");
  if (opts.operands.size() < command->min_operands || opts.operands.size() > command->max_operands)
    return fail(std::string("wrong number of arguments for '") + command->name + "'");
  return ParsedArgs{opts, {}};
}
