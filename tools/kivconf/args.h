// Command-line arguments of the kivconf tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"

struct Options {
  enum class Action { run, help, version };
  Action action = Action::run;
  std::string help_command;  // with Action::help: the command asked about, or empty
  const BackendInfo *backend = nullptr;
  std::string host = "localhost";
  uint32_t port = 0;  // the backend's default port unless --port is given
  bool server_given = false;  // --host or --port on the command line
  std::optional<std::string> local;
  bool json = false;
  bool verbose = false;
  bool no_header = false;  // tables tab-separated, without their headings
  bool strict = false;     // check: warnings count as errors
  uint32_t timeout = 30;  // seconds for every wait on a server; 0: no limit
  std::string command;
  std::vector<std::string> operands;

  // --local without --host or --port: nothing may be asked of a server.
  bool local_only() const { return local.has_value() && !server_given; }
};

struct ParsedArgs {
  std::optional<Options> options;  // empty: error says why
  std::string error;
  bool json = false;  // --json was among the arguments, also when they are bad
};

ParsedArgs parse_args(int argc, const char *const *argv);
std::string usage_line();
std::string help_text();
// The help of one command; empty for a name that is none.
std::string command_help(const std::string &command);
