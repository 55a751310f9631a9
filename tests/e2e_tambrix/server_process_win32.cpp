// The Linux tambrix-server for a test running under Wine: started through
// kiv-hostrun, which hands its output and exit status back through files.
#include "server_process.h"

#include <fstream>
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
  if (!process_.start(args, log_path, {}, {}, error)) return false;

  std::string text;
  bool ready = process_.wait_for_output("READY\n", start_limit_ms, &text);
  return take_ports(text, ready, error);
}

int ServerProcess::stop(int signal_number) { return process_.stop(signal_number); }

std::string ServerProcess::log() const {
  std::ifstream in(kivtest::wine_path(log_path_));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace e2e
