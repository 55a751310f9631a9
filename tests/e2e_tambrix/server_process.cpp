#include "server_process.h"

#include <cstdlib>
#include <sstream>

namespace e2e {

namespace {
constexpr int start_limit_ms = 10000;
}

const char *server_path() { return TAMBRIX_SERVER_PATH; }

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::running() const { return process_.running(); }

bool ServerProcess::start(const std::vector<std::string> &arguments, const std::string &log_path,
                          std::string *error) {
  log_path_ = log_path;
  std::vector<std::string> args = {server_path(), "--listen", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  if (!process_.start(args, {.stderr_path = log_path}, error)) return false;

  std::string printed;
  bool ready = process_.wait_for_output("READY\n", start_limit_ms, &printed);
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PTEL_PORT=", 0) == 0) ptel_port_ = std::atoi(line.c_str() + 10);
    if (line.rfind("TRESK3_PORT=", 0) == 0) tresk3_port_ = std::atoi(line.c_str() + 12);
  }
  if (!ready || ptel_port_ <= 0) {
    *error = "server did not get ready; it printed \"" + printed + "\" and logged \"" + log() + "\"";
    stop();
    return false;
  }
  return true;
}

int ServerProcess::stop(int signal_number) { return process_.stop(signal_number); }

std::string ServerProcess::log() const { return kivtest::read_child_file(log_path_); }

}  // namespace e2e
