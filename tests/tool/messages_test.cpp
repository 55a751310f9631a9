// What the tool says when it fails, message by message: the local file it
// could not read and why, the first step that failed with its server, file
// and reason, a group or queue that does not exist; and that --local alone
// never asks a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "ports.h"
#include "ppd_env.h"
#include "ppd_test_support.h"
#include "server_process.h"
#include "tool_runner.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tooltest::kSample;
using tooltest::Outcome;
using tooltest::run;

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

#if defined(_WIN32)
// The handle messages go to the debugger output, out of the tool's reach.
const std::string kHint = "kivconf: every step the library took is in the debugger output\n";
#else
const std::string kHint = "kivconf: run with --verbose to see every step\n";
#endif
const std::string kNotAskedOfAServer =
    "kivconf: without --host or --port, files missing from the local directory are not asked of a server\n";

// Every line the tool writes on standard error is its own.
void expect_only_own_lines(const std::string &err, const std::string &what) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("kivconf: ", 0), 0u) << what << ": " << line;
}

// Directories with parts of the sample installation, a plain directory, and
// an environment without settings that would change what the tool says.
class ToolMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kivconf-messages-" + std::to_string(plat::process_id()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "dir");
    copy_sample("server-file-only", {"kivconfig.cfg"});
    copy_sample("no-group-file", {"kivconfig.cfg", "parameters.ini"});
    copy_sample("no-printroom", {"kivconfig.cfg", "parameters.ini", "queuegroups.ini", "office.ini", "en.ini"});
    ppdtest::clear_ppd_environment(env_);
    for (const char *name : {"KIV_DEBUG_OUTPUT", "PTEL_TRAFFIC_KEY", "KIV_MAX_FILE_BYTES", "TRESK3_COMPRESSION"})
      env_.unset(name);
    env_.set("PTEL_MAX_CONNECT_RETRY", "1").set("TRESK3_MAX_CONNECT_RETRY", "1");
    dead_ = std::to_string(kivtest::dead_port());
  }
  void TearDown() override { fs::remove_all(base_); }

  void copy_sample(const std::string &dir, const std::vector<std::string> &files) {
    fs::create_directories(base_ / dir);
    const fs::path sample = fs::path(kSample).parent_path();
    for (const std::string &f : files) fs::copy_file(sample / f, base_ / dir / f);
  }
  std::string path(const std::string &name) const { return (base_ / name).string(); }
  std::string local(const std::string &dir) const { return "--local " + quoted(path(dir + "/kivconfig.cfg")) + " "; }

  fs::path base_;
  ppdtest::EnvGuard env_;
  std::string dead_;  // a port where nothing listens
};

TEST_F(ToolMessages, EachFailureIsExplained) {
  const std::string sample = "--local " + quoted(kSample) + " ";
  const std::string sample_dir = kSample.substr(0, kSample.find_last_of('/') + 1);
  const std::string tambrix_down = "kivconf: error 6: Error connecting to server\n"
#if defined(_WIN32)
                                   "kivconf: TAMBRIX server 127.0.0.1 port " + dead_ + "\n" +
#else
                                   "kivconf: connecting to TAMBRIX server 127.0.0.1 port " + dead_ +
                                   ": pTel client: can't connect to server 127.0.0.1, port " + dead_ + "\n" +
#endif
                                   kHint;
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      // --local: the path and the files beside it, before any server.
      {"--local " + quoted(path("missing/kivconfig.cfg")) + " servers",
       "kivconf: cannot read " + path("missing/kivconfig.cfg") + ": no such file\n"},
      {"--local " + quoted(path("dir")) + " servers", "kivconf: cannot read " + path("dir") + ": not a regular file\n"},
      {local("server-file-only") + "servers",
       "kivconf: cannot read " + path("server-file-only/parameters.ini") + " (read by every command): no such file\n" +
           kNotAskedOfAServer},
      {local("no-group-file") + "servers",
       "kivconf: cannot read " + path("no-group-file/queuegroups.ini") + " (read by every command): no such file\n" +
           kNotAskedOfAServer},
      // A group's own file is named, though queues.ini might stand in.
      {local("no-printroom") + "queues PrintRoom",
       "kivconf: cannot read " + path("no-printroom/printroom.ini") +
           " (a queue file of group 'PrintRoom'): no such file\n" + kNotAskedOfAServer},
      {local("no-printroom") + "queue-params FLOOR1-MFP",
       "kivconf: cannot read " + path("no-printroom/printroom.ini") +
           " (a queue file of group 'default'): no such file\n" + kNotAskedOfAServer},
      {local("no-printroom") + "dump",
       "kivconf: cannot read " + path("no-printroom/printroom.ini") +
           " (a queue file of group 'default'): no such file\n" + kNotAskedOfAServer},
      {sample + "section nosuch.ini",
       "kivconf: cannot read " + sample_dir + "nosuch.ini: no such file\n" + kNotAskedOfAServer},
      {sample + "language xx", "kivconf: cannot read " + sample_dir + "xx.ini: no such file\n" + kNotAskedOfAServer},
      {"--backend ppd --local " + quoted(path("missing")) + " servers",
       "kivconf: cannot read " + path("missing") + ": no such directory\n"},
      {"--backend ppd --local " + quoted(path("no-group-file/kivconfig.cfg")) + " servers",
       "kivconf: cannot read " + path("no-group-file/kivconfig.cfg") + ": not a directory\n"},
      // What the installation does not have.
      {sample + "queues NoSuchGroup", "kivconf: error 13: No such group: NoSuchGroup\n"},
      {sample + "queue-params NOPE", "kivconf: error 12: No such queue: NOPE\n"},
      {sample + "queue-params plotter", "kivconf: error 12: No such queue: plotter\n"},
      {sample + "section parameters.ini nosuch", "kivconf: error 11: No such section: nosuch (in parameters.ini)\n"},
      // A server that does not answer: where, and the library's last word.
      {"--host 127.0.0.1 --port " + dead_ + " servers", tambrix_down},
      {"--host 127.0.0.1:" + dead_ + " servers", tambrix_down},
      {"--backend ppd --host 127.0.0.1 --port " + dead_ + " servers",
       "kivconf: error 6: Error connecting to server\n"
       "kivconf: connecting to PPD server 127.0.0.1 port " + dead_ + ": cannot connect\n"
       "kivconf: not found here, so asked of the PPD server: parameters.cfg, servers.cfg, plotgrp.default\n"
       "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME (none is "
       "set), and otherwise asked of the PPD server\n" + kHint},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

#if !defined(_WIN32)
// The tool with every network connect it makes written down and refused.
class WithoutNetwork : public ToolMessages {
 protected:
  Outcome run_guarded(const std::string &args) {
    const std::string log = path("connects");
    fs::remove(log);
    const char *asan = std::getenv("ASAN_OPTIONS");
    Outcome r = run(args, {.env = {"LD_PRELOAD=" KIV_CONNECT_GUARD, "KIVCONF_TEST_CONNECTS=" + log,
                                   // The sanitizers' runtime need not come first.
                                   std::string("ASAN_OPTIONS=verify_asan_link_order=0:") + (asan ? asan : "")}});
    std::ifstream in(log);
    connects_.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }
  std::string connects_;
};

// --local alone reads here and nowhere else, whatever the command and
// whatever is missing.
TEST_F(WithoutNetwork, LocalAloneNeverConnects) {
  copy_sample("check-me", {"kivconfig.cfg", "parameters.ini", "office.ini"});
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"--local " + quoted(kSample) + " dump", 0},
      {"--local " + quoted(kSample) + " check", 0},
      {local("no-printroom") + "queues Office", 0},
      {local("no-printroom") + "queues PrintRoom", 1},
      {local("no-printroom") + "dump", 1},
      {local("no-printroom") + "queue-params FLOOR1-MFP", 1},
      {local("no-printroom") + "section printroom.ini", 1},
      {local("no-printroom") + "sections nosuch.ini", 1},
      {local("no-printroom") + "language de", 1},
      {local("no-printroom") + "check", 1},
      {local("no-group-file") + "servers", 1},
      {local("server-file-only") + "check", 2},
      {local("check-me") + "check", 1},
      {"--backend ppd --local " + quoted(KIV_SOURCE_DIR "/examples/ppd/config") + " dump", 1},
      {"--backend ppd --local " + quoted(path("dir")) + " check", 1},
      {"--backend ppd --local " + quoted(path("dir")) + " section nosuch.cfg", 1},
  };
  for (const Case &c : cases) {
    Outcome r = run_guarded(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    EXPECT_EQ(connects_, "") << c.args << "\n" << r.err;
  }
  // The guard sees the library's connects: with a server given, a file
  // missing here is asked of it.
  Outcome r = run_guarded(local("no-printroom") + "--port " + dead_ + " queues PrintRoom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(connects_.rfind("connect to port " + dead_ + "\n", 0), 0u) << connects_;
}
#endif

// A server that stalls part way: the first step that failed is told, and
// nothing that rests on it is printed.
TEST_F(ToolMessages, TheFirstCauseWins) {
  tooltest::ServerRoot root(KIV_SOURCE_DIR "/examples/tambrix", "stall");
  e2e::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.start({"--root", root.path(), "--fault-stall-after", "3000"}, root.path() + "/server.log", &error))
      << error;
  const std::string port = std::to_string(server.ptel_port());
#if defined(_WIN32)
  GTEST_SKIP() << "the handle messages go to the debugger output: the tool cannot see a failure the library passes over";
#endif
  for (const char *command : {"servers", "params", "dump", "queues Office", "groups"}) {
    Outcome r = run("--timeout 1 --host 127.0.0.1 --port " + port + " " + command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err,
              "kivconf: error 6: Error connecting to server: queuegroups.ini\n"
              "kivconf: fetching %TBXDATA%/kivconfig/cache/tambrix/queuegroups.ini from TAMBRIX server 127.0.0.1 port " +
                  port + ": pTel client: timeout (nothing came from the server within the time limit)\n" + kHint)
        << command;
  }
  EXPECT_EQ(server.stop(), 0);
}

// The traffic key: one that is no key, and one the server does not share.
TEST_F(ToolMessages, TrafficKeys) {
  tooltest::ServerRoot root(KIV_SOURCE_DIR "/examples/tambrix", "keys");
  env_.set("PTEL_TRAFFIC_KEY", "00112233445566778899aabbccddeeff");
  e2e::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.start({"--root", root.path(), "--encrypt"}, root.path() + "/server.log", &error)) << error;
  const std::string remote = "--host 127.0.0.1 --port " + std::to_string(server.ptel_port()) + " servers";
  struct Case {
    const char *key;
    int status;
    const char *says;  // a line of standard error
  } cases[] = {
      {"00112233445566778899aabbccddeeff", 0, ""},
      {"xyz", 1, "kivconf: PTEL_TRAFFIC_KEY is no traffic key: it must be 32 hexadecimal digits, and it has 3 characters\n"},
      {"ffeeddccbbaa99887766554433221100", 1,
       "kivconf: the server did not understand the request: its traffic key and this client's (PTEL_TRAFFIC_KEY) "
       "differ, or it speaks another protocol\n"},
  };
  for (const Case &c : cases) {
    Outcome r = run(remote, {.env = {std::string("PTEL_TRAFFIC_KEY=") + c.key}});
    EXPECT_EQ(r.status, c.status) << c.key << "\n" << r.err;
#if !defined(_WIN32)  // the library's reason goes to the debugger output there
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.key << "\n" << r.err;
#endif
    // The key itself is a secret.
    EXPECT_EQ(r.err.find(c.key), std::string::npos) << r.err;
  }
  EXPECT_EQ(server.stop(), 0);
}

#if !defined(_WIN32)
TEST_F(ToolMessages, WriteErrorsAreSaid) {
  struct Case {
    const char *command;
    int status;
  } cases[] = {{"servers", 1}, {"dump", 1}, {"--json params", 1}, {"section office.ini", 1}, {"check", 2}};
  for (const Case &c : cases) {
    Outcome r = run("--local " + quoted(kSample) + " " + c.command, {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_EQ(r.err, "kivconf: write error: No space left on device\n") << c.command;
  }
}
#endif

// With --json a failure is a document too, the same facts as the words.
TEST_F(ToolMessages, JsonAfterAFailure) {
  const std::string sample = "--local " + quoted(kSample) + " ";
  struct Case {
    std::string args;
    json error;
  } cases[] = {
      {local("server-file-only") + "servers",
       {{"code", 10}, {"text", "No such file"}, {"subject", nullptr}, {"file", path("server-file-only/parameters.ini")},
        {"step", "read"}, {"host", nullptr}, {"port", nullptr}, {"reason", "no such file"}}},
      {sample + "queues Nope",
       {{"code", 13}, {"text", "No such group"}, {"subject", "Nope"}, {"file", nullptr}, {"step", nullptr},
        {"host", nullptr}, {"port", nullptr}, {"reason", nullptr}}},
      {"--backend ppd --host 127.0.0.1 --port " + dead_ + " servers",
       {{"code", 6}, {"text", "Error connecting to server"}, {"subject", nullptr}, {"file", nullptr},
        {"step", "connect"}, {"host", "127.0.0.1"}, {"port", std::stoi(dead_)}, {"reason", "cannot connect"}}},
  };
  for (const Case &c : cases) {
    Outcome r = run("--json " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << c.args << "\n" << r.out;
    EXPECT_EQ(document, (json{{"format", 1}, {"error", c.error}})) << c.args;
    EXPECT_NE(r.err, "") << c.args;
  }
}

// A PPD server that cannot be reached, stays silent or goes away is told as
// such, error 6 with its host and port, never as a group that does not exist;
// the library's own lines stay out of it.
TEST_F(ToolMessages, PpdServerFailuresAreConnectionErrors) {
  const std::string root = ppdtest::sample_root();
  const std::vector<std::string> roots = {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"};
  ppdtest::ServerProcess silent(root, roots, {"--fault-stall-after", "0"});
  ppdtest::ServerProcess closing(root, roots, {"--fault-close-after", "20"});
  ASSERT_TRUE(silent.running() && closing.running());
  struct Case {
    std::string what;
    std::string args;
    std::vector<std::string> env;
    std::string server;  // as named on standard error
  } cases[] = {
      {"unreachable", "--host 127.0.0.1 --port " + dead_, {}, "PPD server 127.0.0.1 port " + dead_},
      {"no search root, and no server", "--port " + dead_, {"KELDPLOTPPD=/nonexistent"}, "PPD server localhost port " + dead_},
      {"silent", "--timeout 1 --host 127.0.0.1 --port " + std::to_string(silent.port()), {},
       "PPD server 127.0.0.1 port " + std::to_string(silent.port())},
      {"gone part way", "--host 127.0.0.1 --port " + std::to_string(closing.port()), {},
       "PPD server 127.0.0.1 port " + std::to_string(closing.port())},
  };
  for (const Case &c : cases)
    for (const char *command : {"servers", "params", "dump"}) {
      Outcome r = run("--backend ppd " + c.args + " " + command, {.env = c.env}, "");
      EXPECT_EQ(r.status, 1) << c.what << ", " << command;
      EXPECT_EQ(r.out, "") << c.what << ", " << command;
      EXPECT_EQ(r.err.rfind("kivconf: error 6: Error connecting to server", 0), 0u) << c.what << "\n" << r.err;
      EXPECT_NE(r.err.find(c.server), std::string::npos) << c.what << "\n" << r.err;
      EXPECT_EQ(r.err.find("No such group"), std::string::npos) << c.what << "\n" << r.err;
      expect_only_own_lines(r.err, c.what);
    }
  Outcome verbose = run("--backend ppd --verbose --host 127.0.0.1 --port " + std::to_string(closing.port()) + " servers");
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.err.find("[E] "), std::string::npos) << "the library's own lines with --verbose:\n" << verbose.err;
}

// A PPD server out of reach for a file: the file, the server, the step and
// its reason, as the library tells them in its handle messages (elsewhere
// the PPD layer's own line names the server alone).
TEST_F(ToolMessages, PpdConnectionFailureGivesTheFileAndTheReason) {
  env_.set("KELDPLOTPPD", "/nonexistent");
  Outcome r = run("--json --backend ppd --port " + dead_ + " params");
  EXPECT_EQ(r.status, 1);
  json error = json::parse(r.out).at("error");
  EXPECT_EQ(error.at("code"), 6);
  EXPECT_EQ(error.at("step"), "connect");
  EXPECT_EQ(error.at("host"), "localhost");
  EXPECT_EQ(error.at("port"), std::stoi(dead_));
#if defined(_WIN32)
  EXPECT_NE(r.err.find("kivconf: connecting to PPD server localhost port " + dead_ + ": cannot connect\n"),
            std::string::npos)
      << r.err;
#else
  EXPECT_EQ(error.at("file"), "parameters.cfg");
  EXPECT_EQ(error.at("reason"), "Connection refused");
  EXPECT_NE(r.err.find("kivconf: connecting to PPD server localhost port " + dead_ +
                       " for parameters.cfg: Connection refused\n"),
            std::string::npos)
      << r.err;
#endif
}

// The sample PPD installation with a server that does not answer: a group
// or queue that is not in the files may be the server's.
TEST_F(ToolMessages, PpdGroupAndQueueNotFound) {
  const std::string root = KIV_SOURCE_DIR "/examples/ppd";
  env_.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib").set("KPPD_PORT", dead_);
  const std::string roots =
      "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME (set: "
      "KELDPLOTPPD, KELDPLOTLIB), and otherwise asked of the PPD server\n";
  const auto down = [&](const std::string &file) -> std::string {
#if defined(_WIN32)
    (void)file;
    return "kivconf: connecting to PPD server localhost port " + dead_ + ": cannot connect\n";
#else
    return "kivconf: connecting to PPD server localhost port " + dead_ + " for " + file + ": Connection refused\n";
#endif
  };
  Outcome r = run("--backend ppd queues NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 6: Error connecting to server: NOPE (plotgrp.NOPE)\n" + down("plotgrp.NOPE") +
                       "kivconf: not found here, so asked of the PPD server: plotgrp.NOPE\n" + roots + kHint);
  r = run("--backend ppd queue-params NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 6: Error connecting to server: NOPE\n" + down("NOPE") +
                       "kivconf: not found here, so asked of the PPD server: NOPE\n" + roots + kHint);
}

// A queue is its PPD file: one the server does not have is no queue; a
// group without its plotgrp file is no group.
TEST_F(ToolMessages, PpdQueueOrGroupTheServerDoesNotHave) {
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  const std::string roots =
      "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and KELDPLOTHOME (none is set), "
      "and otherwise asked of the PPD server\n";
  const std::string ppd = "--backend ppd --host 127.0.0.1 --port " + std::to_string(server.port());
  Outcome r = run(ppd + " queue-params NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 12: No such queue: NOPE\n" + roots);
  r = run(ppd + " queues nogroup");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 13: No such group: nogroup (plotgrp.nogroup)\n" + roots);
  // A request directory that only the server has is the server's.
  r = run(ppd + " --local config servers");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("printsrv1"), std::string::npos) << r.out;
}

// A PPD dump lists every group and goes on past a queue that cannot be read.
TEST_F(ToolMessages, PpdDumpGoesOnPastWhatItCannotRead) {
  const std::string root = KIV_SOURCE_DIR "/tests/tool/check_fixtures/ppd";
  env_.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib").set("KPPD_PORT", dead_);
  Outcome r = run("--backend ppd dump");
  EXPECT_EQ(r.status, 1);
  const std::string why = "its file 'q2' is not found here, and the PPD server could not be asked";
  EXPECT_NE(r.out.find("\nQueue q2\n(not read: " + why + ")\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nQueue qlong\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kivconf: the dump is incomplete: 1 part could not be read\nkivconf: queue 'q2' not read: " + why + "\n");
  r = run("--backend ppd --json dump");
  EXPECT_EQ(r.status, 1);
  json dump = json::parse(r.out);
  std::vector<std::string> groups;
  for (const json &g : dump.at("groups")) groups.push_back(g.at("name"));
  EXPECT_EQ(groups, (std::vector<std::string>{"default", "empty", "long"}));
  ASSERT_EQ(dump.at("queues").size(), 3u);
  EXPECT_EQ(dump["queues"][1].at("name"), "q2");
  EXPECT_EQ(dump["queues"][1].at("error"), (json{{"code", 6}, {"text", "Error connecting to server"}, {"reason", why}}));
  EXPECT_FALSE(dump["queues"][0].contains("error"));

  // A server that does not have the file says so.
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  env_.unset("KELDPLOTPPD").unset("KELDPLOTLIB");
  r = run("--backend ppd --host 127.0.0.1 --port " + std::to_string(server.port()) + " dump");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nQueue q2\n(not read: its PPD file 'q2' is found nowhere)\n"), std::string::npos) << r.out;
  EXPECT_EQ(server.stop(), 0);
}

#if !defined(_WIN32)
// With --verbose the library's messages come as they are written, and the
// tool's account follows them.
TEST_F(ToolMessages, VerboseShowsTheStepsAsTheyCome) {
  Outcome r = run("--verbose --host 127.0.0.1 --port " + dead_ + " servers");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Connecting to remote server 127.0.0.1:" + dead_ + " (127.0.0.1:" + dead_ +
                       ")\r\n"
                       "Error connecting to remote server 127.0.0.1:" + dead_ +
                       ": pTel client: can't connect to server 127.0.0.1, port " + dead_ +
                       "\r\n"
                       "kivconf: error 6: Error connecting to server\n"
                       "kivconf: connecting to TAMBRIX server 127.0.0.1 port " + dead_ +
                       ": pTel client: can't connect to server 127.0.0.1, port " + dead_ + "\n");
}

TEST_F(ToolMessages, UnreadableServerFile) {
  // Root reads every file: the tool then runs as nobody.
  std::string as_nobody;
  if (geteuid() == 0) {
    if (!fs::exists("/usr/sbin/runuser") && !fs::exists("/sbin/runuser")) GTEST_SKIP() << "no runuser";
    as_nobody = "runuser -u nobody -- ";
    const std::string probe = as_nobody + "test -x \"" KIVCONF_TOOL "\" -a -x \"" + path("no-group-file") + "\"";
    if (kivtest::run(kivtest::words(probe)).status != 0) GTEST_SKIP() << "nobody cannot reach the tool or the file";
  }
  const std::string file = path("no-group-file/kivconfig.cfg");
  fs::permissions(file, fs::perms::none);
  Outcome r = run("--local " + quoted(file) + " servers", {}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: cannot read " + file + ": permission denied\n");
}
#endif

}  // namespace
