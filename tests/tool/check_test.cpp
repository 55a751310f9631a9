// kivconf check as a process: the sample installations check clean, and a
// fixture installation per backend with one of each fault shows each finding
// once, read locally and from a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "ppd_env.h"
#include "ppd_test_support.h"
#include "server_process.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::Outcome;
using tooltest::run;

const std::string kFixtures = KIV_SOURCE_DIR "/tests/tool/check_fixtures";

// kind, file name without its directory, section, line (0: not known).
using Row = std::tuple<std::string, std::string, std::string, int>;

std::vector<Row> rows_of(const json &report) {
  std::vector<Row> rows;
  for (const json &f : report.at("findings")) {
    std::string file = f.at("file");
    rows.emplace_back(f.at("kind"), file.substr(file.find_last_of("/\\") + 1),
                      f.at("section").is_null() ? "" : f.at("section").get<std::string>(),
                      f.at("line").is_null() ? 0 : f.at("line").get<int>());
  }
  return rows;
}

json check_json(const std::string &args, int status = 1) {
  Outcome r = run("--json " + args + " check");
  EXPECT_EQ(r.status, status) << args << "\n" << r.err;
  EXPECT_EQ(r.err, "") << args;
  return r.status == status ? json::parse(r.out) : json::object({{"findings", json::array()}});
}

const std::vector<Row> kTambrixFindings = {
    {"no-port", "kivconfig.cfg", "systems", 4},
    {"duplicate", "kivconfig.cfg", "systems", 5},
    {"out-of-range", "parameters.ini", "parameters\\copies", 3},
    {"bad-value", "parameters.ini", "parameters\\scale", 8},
    {"duplicate", "parameters.ini", "parameters\\duplex", 12},
    {"bad-value", "parameters.ini", "parameters\\tray", 16},
    {"duplicate", "parameters.ini", "parameters\\copies", 18},
    {"ignored", "parameters.ini", "parameters\\", 21},
    {"duplicate", "queuegroups.ini", "QUEUEGROUP", 5},
    {"missing-file", "queuegroups.ini", "QUEUEGROUP", 5},
    {"ignored", "queuegroups.ini", "SYSTEMGROUP", 6},
    {"out-of-range", "office.ini", "queues\\Q1", 2},
    {"out-of-range", "office.ini", "queues\\Q1", 3},
    {"unknown-parameter", "office.ini", "queues\\Q1", 4},
    {"duplicate", "office.ini", "queues\\Q1", 5},
    {"duplicate", "office.ini", "queues\\Q1\\copies", 9},
    {"duplicate", "office.ini", "queues\\Q1", 11},
    {"empty-group", "empty.ini", "", 0},
};

const std::vector<Row> kPpdFindings = {
    {"duplicate", "servers.cfg", "Hosts", 5},
    {"duplicate", "servers.cfg", "Hosts", 8},
    {"out-of-range", "parameters.cfg", "copies", 4},
    {"missing-include", "parameters.cfg", "paper", 11},
    {"bad-value", "parameters.cfg", "resolution", 16},
    {"duplicate", "parameters.cfg", "copies", 18},
    {"duplicate", "parameters.cfg", "tray", 21},
    {"duplicate", "parameters.cfg", "tray", 24},
    {"ignored", "self.inc", "paper", 2},
    {"missing-file", "plotgrp.default", "q2", 2},
    {"duplicate", "plotgrp.default", "q1", 3},
    {"out-of-range", "q1", "settings", 2},
    {"unknown-parameter", "q1", "settings", 3},
    {"duplicate", "q1", "settings", 5},
    {"bad-value", "q1", "settings", 6},
    {"empty-group", "plotgrp.empty", "", 0},
};

// The rows without line numbers, in order, as a server gives no lines.
std::vector<Row> without_lines(std::vector<Row> rows) {
  for (Row &r : rows) std::get<3>(r) = 0;
  std::sort(rows.begin(), rows.end());
  return rows;
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    for (const char *name : {"KIV_DEBUG_OUTPUT", "PTEL_TRAFFIC_KEY", "KIV_MAX_FILE_BYTES"}) env_.unset(name);
    env_.set("PTEL_MAX_CONNECT_RETRY", "1").set("TRESK3_MAX_CONNECT_RETRY", "1");
  }
  void use_ppd_roots(const std::string &root) {
    env_.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib");
  }
  ppdtest::EnvGuard env_;
};

TEST_F(CheckTest, SampleInstallationsCheckClean) {
  Outcome r = run("--local \"" + tooltest::kSample + "\" check");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "kivconf check: no findings in 5 files\n");
  use_ppd_roots(KIV_SOURCE_DIR "/examples/ppd");
  r = run("--backend ppd check");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "kivconf check: no findings in 8 files\n");
}

TEST_F(CheckTest, TambrixFixtureShowsEachFaultOnce) {
  const std::string local = "--local \"" + kFixtures + "/tambrix/kivconfig.cfg\"";
  EXPECT_EQ(rows_of(check_json(local)), kTambrixFindings);
  // The text form: one line per finding, then the count.
  Outcome r = run(local + " check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/tambrix/kivconfig.cfg:4: [systems] server 'beta' has no port (read as port 0) "
                       "(no-port)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("/tambrix/office.ini:3: [queues\\Q1] 'duplex' value 'sideways' is outside its "
                       "range simplex|long-edge (out-of-range)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nkivconf check: 18 findings in 5 files\n"), std::string::npos) << r.out;
}

// Beside another group the file of "default" is never read: its queues
// are in no group.
TEST_F(CheckTest, TambrixDefaultFileUnreadBesideOtherGroups) {
  EXPECT_EQ(rows_of(check_json("--local \"" + kFixtures + "/tambrix_unread/kivconfig.cfg\"")),
            (std::vector<Row>{{"ignored", "queues.ini", "", 0}}));
}

TEST_F(CheckTest, PpdFixtureShowsEachFaultOnce) {
  use_ppd_roots(kFixtures + "/ppd");
  EXPECT_EQ(rows_of(check_json("--backend ppd")), kPpdFindings);
}

// From tambrix-server the same findings, without line numbers.
TEST_F(CheckTest, TambrixFixtureFromTheServer) {
  // The server's layout: the server file under kivconfig/, the rest in its
  // cache; in the build tree, whose path the Linux server reads under Wine too.
  const fs::path root = fs::path(KIV_BINARY_DIR) / "Testing" / fs::path("kivconf-check").concat(std::to_string(kiv::plat::process_id()));
  fs::remove_all(root);
  fs::create_directories(root / "kivconfig/cache/tambrix");
  for (const fs::directory_entry &f : fs::directory_iterator(kFixtures + "/tambrix")) {
    const std::string name = f.path().filename().string();
    fs::copy_file(f.path(), root / (name == "kivconfig.cfg" ? "kivconfig" : "kivconfig/cache/tambrix") / name);
  }
  e2e::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.start({"--root", root.generic_string()}, (root / "server.log").generic_string(), &error)) << error;
  json report = check_json("--host 127.0.0.1 --port " + std::to_string(server.ptel_port()));
  EXPECT_EQ(without_lines(rows_of(report)), without_lines(kTambrixFindings));
  EXPECT_EQ(server.stop(), 0);
  fs::remove_all(root);
}

// From ppd-server the same findings, but for the includes (the server reads
// the files and follows their includes itself) and the group found only by
// its file here.
TEST_F(CheckTest, PpdFixtureFromTheServer) {
  const std::string root = kFixtures + "/ppd";
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  json report = check_json("--backend ppd --host 127.0.0.1 --port " + std::to_string(server.port()));
  std::vector<Row> expected;
  for (const Row &r : kPpdFindings)
    if (std::get<0>(r) != "missing-include" && std::get<1>(r) != "self.inc" && std::get<1>(r) != "plotgrp.empty")
      expected.push_back(r);
  EXPECT_EQ(without_lines(rows_of(report)), without_lines(expected));
}

TEST_F(CheckTest, ArgumentsAndAServerThatDoesNotAnswer) {
  Outcome r = run("check extra");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kivconf: wrong number of arguments for 'check'\n", 0), 0u) << r.err;
  r = run("--host 127.0.0.1 --port 1 check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kivconf: error 6: Error connecting to server\n", 0), 0u) << r.err;
}

}  // namespace
