// kivconf check as a process: the sample installations hold no error, and a
// fixture installation per backend with one of each fault shows each finding
// once with its severity, read locally and from a server; the exit status
// follows the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "ports.h"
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

// kind, severity, file name without its directory, section, line (0: not known).
using Row = std::tuple<std::string, std::string, std::string, std::string, int>;

std::vector<Row> rows_of(const json &report) {
  std::vector<Row> rows;
  for (const json &f : report.at("findings")) {
    std::string file = f.at("file");
    rows.emplace_back(f.at("kind"), f.at("severity"), file.substr(file.find_last_of("/\\") + 1),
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
    {"no-port", "error", "kivconfig.cfg", "systems", 4},
    {"duplicate", "warning", "kivconfig.cfg", "systems", 5},
    {"unknown-section", "error", "kivconfig.cfg", "system", 6},
    {"out-of-range", "error", "parameters.ini", "parameters\\copies", 3},
    {"bad-value", "error", "parameters.ini", "parameters\\scale", 8},
    {"duplicate", "warning", "parameters.ini", "parameters\\duplex", 12},
    {"bad-value", "error", "parameters.ini", "parameters\\tray", 16},
    {"duplicate", "warning", "parameters.ini", "parameters\\copies", 18},
    {"ignored", "warning", "parameters.ini", "parameters\\", 21},
    {"unknown-key", "error", "parameters.ini", "parameters\\nup", 25},
    {"unknown-key", "error", "parameters.ini", "parameters\\nup", 26},
    {"no-equals", "warning", "parameters.ini", "parameters\\nup", 27},
    {"duplicate", "warning", "queuegroups.ini", "QUEUEGROUP", 5},
    {"missing-file", "error", "queuegroups.ini", "QUEUEGROUP", 5},
    {"ignored", "warning", "queuegroups.ini", "SYSTEMGROUP", 6},
    {"out-of-range", "error", "office.ini", "queues\\Q1", 2},
    {"out-of-range", "error", "office.ini", "queues\\Q1", 3},
    {"unknown-parameter", "warning", "office.ini", "queues\\Q1", 4},
    {"duplicate", "warning", "office.ini", "queues\\Q1", 5},
    {"duplicate", "warning", "office.ini", "queues\\Q1\\copies", 9},
    {"duplicate", "warning", "office.ini", "queues\\Q1", 11},
    {"unknown-section", "error", "office.ini", "queue\\Q2", 14},
    {"unknown-parameter", "error", "office.ini", "queues\\Q3", 18},
    {"unknown-section", "warning", "empty.ini", "notes", 2},
    {"empty-group", "warning", "empty.ini", "", 0},
};

const std::vector<Row> kPpdFindings = {
    {"duplicate", "warning", "servers.cfg", "Hosts", 5},
    {"unknown-section", "warning", "servers.cfg", "Printers", 6},
    {"duplicate", "warning", "servers.cfg", "Hosts", 8},
    {"out-of-range", "error", "parameters.cfg", "copies", 4},
    {"missing-include", "error", "parameters.cfg", "paper", 11},
    {"bad-value", "error", "parameters.cfg", "resolution", 16},
    {"duplicate", "warning", "parameters.cfg", "copies", 18},
    {"duplicate", "warning", "parameters.cfg", "tray", 21},
    {"duplicate", "warning", "parameters.cfg", "tray", 24},
    {"unknown-key", "error", "parameters.cfg", "scale", 28},
    {"ignored", "warning", "self.inc", "paper", 2},
    {"missing-file", "error", "plotgrp.default", "q2", 2},
    {"duplicate", "warning", "plotgrp.default", "q1", 3},
    {"out-of-range", "error", "q1", "settings", 2},
    {"unknown-parameter", "warning", "q1", "settings", 3},
    {"duplicate", "warning", "q1", "settings", 5},
    {"bad-value", "error", "q1", "settings", 6},
    {"empty-group", "warning", "plotgrp.empty", "", 0},
    {"line-too-long", "error", "qlong", "settings", 3},
};

// The rows without line numbers, in order, as a server gives no lines.
std::vector<Row> without_lines(std::vector<Row> rows) {
  for (Row &r : rows) std::get<4>(r) = 0;
  std::sort(rows.begin(), rows.end());
  return rows;
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    for (const char *name : {"KIV_DEBUG_OUTPUT", "PTEL_TRAFFIC_KEY", "KIV_MAX_FILE_BYTES"}) env_.unset(name);
    env_.set("PTEL_MAX_CONNECT_RETRY", "1").set("TRESK3_MAX_CONNECT_RETRY", "1");
    // A PPD file found nowhere here is asked of a server that is not there.
    env_.set("KPPD_PORT", std::to_string(kivtest::dead_port()));
  }
  void use_ppd_roots(const std::string &root) {
    env_.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib");
  }
  ppdtest::EnvGuard env_;
};

// Warnings, but no error: they are printed and the status stays 0.
TEST_F(CheckTest, SampleInstallationsHoldNoError) {
  Outcome r = run("--local \"" + tooltest::kSample + "\" check");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            tooltest::kSample + ":7: warning: [display] this section is not read by the library: its entries are "
                                "ignored (unknown-section)\n" +
                fs::path(tooltest::kSample).parent_path().string() +
                "/queuegroups.ini:5: warning: [about] this section is not read by the library: its entries are "
                "ignored (unknown-section)\n"
                "kivconf check: 2 warnings in 5 files\n");
  use_ppd_roots(KIV_SOURCE_DIR "/examples/ppd");
  r = run("--backend ppd check");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "kivconf check: no findings in 8 files\n");
}

TEST_F(CheckTest, TambrixFixtureShowsEachFaultOnce) {
  const std::string local = "--local \"" + kFixtures + "/tambrix/kivconfig.cfg\"";
  json report = check_json(local);
  EXPECT_EQ(rows_of(report), kTambrixFindings);
  EXPECT_EQ(report.at("errors"), 12);
  EXPECT_EQ(report.at("warnings"), 13);
  // The text form: one line per finding, then the counts.
  Outcome r = run(local + " check");
  EXPECT_EQ(r.status, 1);
  for (const char *line :
       {"/tambrix/kivconfig.cfg:4: error: [systems] server 'beta' has no port (read as port 0) (no-port)\n",
        "/tambrix/kivconfig.cfg:6: error: [system] this section is not read by the library: did you mean [systems]? "
        "(unknown-section)\n",
        "/tambrix/parameters.ini:26: error: [parameters\\nup] key 'defualt' is not read in this section: did you mean "
        "'default'? (unknown-key)\n",
        "/tambrix/parameters.ini:27: warning: [parameters\\nup] a line without '=' is read as key 'name', value "
        "'Pages per sheet' (no-equals)\n",
        "/tambrix/office.ini:3: error: [queues\\Q1] 'duplex' value 'sideways' is outside its range "
        "simplex|long-edge (out-of-range)\n",
        "/tambrix/office.ini:14: error: [queue\\Q2] this section is not read by the library: did you mean "
        "[queues\\Q2]? (unknown-section)\n",
        "/tambrix/office.ini:18: error: [queues\\Q3] 'dupelx' is no system parameter: did you mean 'duplex'? "
        "(unknown-parameter)\n",
        "/tambrix/empty.ini:2: warning: [notes] this section is not read by the library: its entries are ignored "
        "(unknown-section)\n",
        "\nkivconf check: 12 errors and 13 warnings in 5 files\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Beside another group the file of "default" is never read: its queues
// are in no group, which is worth a warning.
TEST_F(CheckTest, TambrixDefaultFileUnreadBesideOtherGroups) {
  const std::string local = "--local \"" + kFixtures + "/tambrix_unread/kivconfig.cfg\"";
  EXPECT_EQ(rows_of(check_json(local, 0)), (std::vector<Row>{{"ignored", "warning", "queues.ini", "", 0}}));
  // With --strict a warning fails the check.
  EXPECT_EQ(run(local + " --strict check").status, 1);
}

TEST_F(CheckTest, PpdFixtureShowsEachFaultOnce) {
  use_ppd_roots(kFixtures + "/ppd");
  EXPECT_EQ(rows_of(check_json("--backend ppd")), kPpdFindings);
}

// From tambrix-server the same findings, without line numbers.
TEST_F(CheckTest, TambrixFixtureFromTheServer) {
  tooltest::ServerRoot root(kFixtures + "/tambrix", "check");
  e2e::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.start({"--root", root.path()}, root.path() + "/server.log", &error)) << error;
  json report = check_json("--host 127.0.0.1 --port " + std::to_string(server.ptel_port()));
  EXPECT_EQ(without_lines(rows_of(report)), without_lines(kTambrixFindings));
  EXPECT_EQ(server.stop(), 0);
}

// From ppd-server the same findings, but for the includes (the server reads
// the files and follows their includes itself) and the groups found only by
// their files here.
TEST_F(CheckTest, PpdFixtureFromTheServer) {
  const std::string root = kFixtures + "/ppd";
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  json report = check_json("--backend ppd --host 127.0.0.1 --port " + std::to_string(server.port()));
  std::vector<Row> expected;
  for (const Row &r : kPpdFindings)
    if (std::get<0>(r) != "missing-include" && std::get<2>(r) != "self.inc" && std::get<2>(r) != "plotgrp.empty" &&
        std::get<2>(r) != "qlong")
      expected.push_back(r);
  EXPECT_EQ(without_lines(rows_of(report)), without_lines(expected));
}

// Exit 2: the arguments, or an installation that cannot be read at all.
TEST_F(CheckTest, AnInstallationThatCannotBeRead) {
  struct Case {
    std::string args;
    std::string err;  // the start of standard error
  } cases[] = {
      {"check extra", "kivconf: wrong number of arguments for 'check'\n"},
      {"--host 127.0.0.1 --port " + std::to_string(kivtest::dead_port()) + " check",
       "kivconf: error 6: Error connecting to server\n"},
      {"--local \"" + kFixtures + "/nowhere/kivconfig.cfg\" check", "kivconf: cannot read "},
      {"--local \"" + kFixtures + "/ppd/config/servers.cfg\" check",
       "kivconf: cannot read " + kFixtures + "/ppd/config/parameters.ini (read by every command): no such file\n"},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
  }
}

}  // namespace
