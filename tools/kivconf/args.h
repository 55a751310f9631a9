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
  const BackendInfo *backend = nullptr;
  std::string host = "localhost";
  uint32_t port = 0;  // the backend's default port unless --port is given
  bool server_given = false;  // --host or --port on the command line
  std::optional<std::string> local;
  bool json = false;
  bool verbose = false;
  uint32_t timeout = 30;  // seconds for every wait on a server; 0: no limit
  std::string command;
  std::vector<std::string> operands;
};

struct ParsedArgs {
  std::optional<Options> options;  // empty: error says why
  std::string error;
};

ParsedArgs parse_args(int argc, const char *const *argv);
std::string usage_line();
std::string help_text();
