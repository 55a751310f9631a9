#include <gtest/gtest.h>

#include <cstdlib>

#include "ppd_test_support.h"

namespace ppdtest {

ServerProcess::ServerProcess(const std::string &root, const std::vector<std::string> &env,
                             const std::vector<std::string> &extra_args, const char *bind) {
  std::vector<std::string> args = {PPD_SERVER_PATH, "--root", root, "--bind", bind};
  bool port_setting = false;
  for (const std::string &setting : env) port_setting |= setting.rfind("KPPD_PORT=", 0) == 0;
  if (!port_setting) args.insert(args.end(), {"--port", "0"});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  kivtest::ChildSetup setup;
  setup.env = env;
  setup.unset = {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME", "KPPD_PORT"};
  std::string error;
  if (!process_.start(args, setup, &error)) {
    ADD_FAILURE() << error;
    return;
  }
  // The first line names the port: "listening on ADDRESS port P".
  std::string text;
  if (!process_.wait_for_output("\n", 10000, &text)) return;
  std::size_t at = text.rfind(" port ");
  if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(text.c_str() + at + 6));
}

int ServerProcess::stop() { return process_.stop(); }

std::string ServerProcess::log() { return process_.errors(); }

RunResult run_program(const std::vector<std::string> &argv) { return kivtest::run(argv); }

std::string sample_root() { return std::string(KIV_SOURCE_DIR) + "/examples/ppd"; }

}  // namespace ppdtest
