// The kivconf program with "--backend ppd": the sample installation read
// locally and from ppd-server give the same dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ppd_test_support.h"

namespace {

using nlohmann::json;

json dump(const std::vector<std::string> &options) {
  std::vector<std::string> argv = {KIVCONF_TOOL, "--backend", "ppd", "--json"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("dump");
  ppdtest::RunResult r = ppdtest::run_program(argv);
  EXPECT_EQ(r.status, 0);
  return r.status == 0 ? json::parse(r.out) : json();
}

TEST(PpdTool, DumpIsTheSameLocallyAndFromTheServer) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  const std::string root = ppdtest::sample_root();
  env.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib").set("KPPD_PORT", "1");
  json local = dump({});
  ASSERT_TRUE(local.is_object());
  EXPECT_EQ(local["servers"][0]["name"], "localhost");
  EXPECT_EQ(local["servers"].size(), 3u);
  EXPECT_EQ(local["parameters"].size(), 8u);

  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  env.unset("KELDPLOTPPD").unset("KELDPLOTLIB");
  json remote = dump({"--host", "127.0.0.1", "--port", std::to_string(server.port())});
  ASSERT_TRUE(remote.is_object());
  EXPECT_EQ(remote["servers"][0]["port"], server.port());
  local["servers"].erase(0);
  remote["servers"].erase(0);
  // A server lists no files: its groups are "default" alone, where the
  // local reading finds the group files beside it.
  ASSERT_EQ(local["groups"].size(), 2u);
  EXPECT_EQ(local["groups"][1]["name"], "design");
  local["groups"].erase(1);
  json in_default = json::array();
  for (const json &q : local["queues"])
    if (std::find(local["groups"][0]["queues"].begin(), local["groups"][0]["queues"].end(), q["name"]) !=
        local["groups"][0]["queues"].end())
      in_default.push_back(q);
  local["queues"] = in_default;
  EXPECT_EQ(remote, local);
}

// A backend-1 handle comes back even when loading failed; the program still
// takes the error exit, with nothing printed.
TEST(PpdTool, LoadingFailureIsAnErrorExit) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  env.set("KPPD_PORT", "1");
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("ppd-tool-empty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  ppdtest::RunResult r =
      ppdtest::run_program({KIVCONF_TOOL, "--backend", "ppd", "--local", empty.string(), "servers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::error_code ec;
  std::filesystem::remove_all(empty, ec);
}

// The PPD trace of a reply cut short goes to standard output by design; the
// tool keeps it out of its own output, which holds the failure's document,
// and shows it only with --verbose.
TEST(PpdTool, TraceLinesNeverReachTheToolsOutput) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  const std::string root = ppdtest::sample_root();
  for (bool verbose : {false, true}) {
    ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"},
                                  {"--fault-close-after", "20", "--fault-count", "1"});
    ASSERT_TRUE(server.running());
    std::vector<std::string> argv = {KIVCONF_TOOL, "--backend", "ppd", "--json", "--host", "127.0.0.1",
                                     "--port", std::to_string(server.port()), "dump"};
    if (verbose) argv.insert(argv.begin() + 1, "--verbose");
    ppdtest::RunResult r = ppdtest::run_program(argv);
    EXPECT_EQ(r.status, 1);
    json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_EQ(document.at("error").at("code"), 6);
    EXPECT_EQ(r.err.find("[E] ") != std::string::npos, verbose) << r.err;
    EXPECT_EQ(server.stop(), 0);
  }
}

// A PPD server that accepts and never answers, or stops inside a reply,
// ends the command soon after --timeout. Without the limit the tool would
// wait for ever and be killed at the run's own limit.
TEST(PpdTool, ATimeoutEndsTheCommandWhereverTheServerFallsSilent) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  env.unset("KPPD_TIMEOUT");
  const std::string root = ppdtest::sample_root();
  for (const char *stall_after : {"0", "20"}) {
    SCOPED_TRACE(stall_after);
    ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"},
                                  {"--fault-stall-after", stall_after});
    ASSERT_TRUE(server.running());
    kivtest::RunResult r = kivtest::run({KIVCONF_TOOL, "--backend", "ppd", "--json", "--timeout", "1", "--host",
                                         "127.0.0.1", "--port", std::to_string(server.port()), "dump"},
                                        {}, 30000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(json::parse(r.out, nullptr, false).value("error", json()).value("code", 0), 6) << r.out;
    EXPECT_NE(r.err.find("kivconf: error 6: "), std::string::npos) << r.err;
    EXPECT_EQ(server.stop(), 0);
  }
}

}  // namespace
