// What the tool says when it fails, message by message: the local file it
// could not read and why, the server it used with the library's own account
// of the failed step, a group or queue that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "ppd_env.h"
#include "ppd_test_support.h"
#include "tool_runner.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;
using tooltest::kSample;
using tooltest::Outcome;
using tooltest::run;

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

#if defined(_WIN32)
// The handle messages go to the debugger output, out of the tool's reach.
std::string tambrix_cause(const std::string &) { return ""; }
const std::string kHint = "kivconf: every step the library took is in the debugger output\n";
#else
std::string tambrix_cause(const std::string &message) { return ": " + message; }
const std::string kHint = "kivconf: run with --verbose to see every step\n";
#endif
const std::string kPpdServerDown =
    "kivconf: PPD server 127.0.0.1 port 1: Connect to ppd server on 127.0.0.1 () failed\n";
const std::string kNotAskedOfAServer =
    "kivconf: without --host or --port, files missing from the local directory are not asked "
    "of a server\n";

// A directory with a server file and nothing else, a plain directory, and
// an environment without settings that would change what the tool says.
class ToolMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kivconf-messages-" + std::to_string(plat::process_id()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "partial");
    fs::create_directories(base_ / "dir");
    fs::copy_file(kSample, base_ / "partial" / "kivconfig.cfg");
    ppdtest::clear_ppd_environment(env_);
    env_.unset("KIV_DEBUG_OUTPUT");
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string path(const std::string &name) const { return (base_ / name).string(); }

  fs::path base_;
  ppdtest::EnvGuard env_;
};

TEST_F(ToolMessages, EachFailureIsExplained) {
  const std::string sample = "--local " + quoted(kSample) + " ";
  const std::string sample_dir = kSample.substr(0, kSample.find_last_of('/') + 1);
  const std::string partial = path("partial/kivconfig.cfg");
  const std::string parameters_in_partial = path("partial/parameters.ini");
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      // --local: the path and the files beside it, before any server.
      {"--local " + quoted(path("missing/kivconfig.cfg")) + " servers",
       "kivconf: cannot read " + path("missing/kivconfig.cfg") + ": no such file\n"},
      {"--local " + quoted(path("dir")) + " servers",
       "kivconf: cannot read " + path("dir") + ": not a regular file\n"},
      {"--local " + quoted(partial) + " servers",
       "kivconf: cannot read " + parameters_in_partial + ": no such file\n" + kNotAskedOfAServer},
      {sample + "section nosuch.ini",
       "kivconf: cannot read " + sample_dir + "nosuch.ini: no such file\n" + kNotAskedOfAServer},
      {sample + "language xx",
       "kivconf: cannot read " + sample_dir + "xx.ini: no such file\n" + kNotAskedOfAServer},
      {"--backend ppd --local " + quoted(path("missing")) + " servers",
       "kivconf: cannot read " + path("missing") + ": no such directory\n"},
      {"--backend ppd --local " + quoted(partial) + " servers",
       "kivconf: cannot read " + partial + ": not a directory\n"},
      // What the installation does not have.
      {sample + "queues NoSuchGroup", "kivconf: error 13: No such group: NoSuchGroup\n"},
      {sample + "queue-params NOPE", "kivconf: error 12: No such queue: NOPE\n"},
      {sample + "queue-params plotter", "kivconf: error 12: No such queue: plotter\n"},
      {sample + "section parameters.ini nosuch",
       "kivconf: error 11: No such section: nosuch (in parameters.ini)\n"},
      // A server that does not answer: where, and the library's last word.
      {"--host 127.0.0.1 --port 1 servers",
       "kivconf: error 6: Error connecting to server\nkivconf: TAMBRIX server 127.0.0.1 port 1" +
           tambrix_cause("Error connecting to remote server 127.0.0.1:1: pTel client: can't "
                         "connect to server 127.0.0.1, port 1") +
           "\n" + kHint},
      {sample + "--host 127.0.0.1 --port 1 section nosuch.ini",
       "kivconf: error 6: Error connecting to server: nosuch.ini\n"
       "kivconf: not in the local directory, so asked of the server: " +
           sample_dir + "nosuch.ini\nkivconf: TAMBRIX server 127.0.0.1 port 1" +
           tambrix_cause("Error connecting to remote server 127.0.0.1:1: pTel client: can't "
                         "connect to server 127.0.0.1, port 1") +
           "\n" + kHint},
      {"--backend ppd --host 127.0.0.1 --port 1 servers",
       "kivconf: error 6: Error connecting to server\n" + kPpdServerDown +
           "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and "
           "KELDPLOTHOME (none is set), and otherwise asked of the PPD server\n" + kHint},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// The sample PPD installation with a server that does not answer: a group
// or queue that is not in the files.
TEST_F(ToolMessages, PpdGroupAndQueueNotFound) {
  const std::string root = KIV_SOURCE_DIR "/examples/ppd";
  env_.set("KELDPLOTPPD", root + "/config").set("KELDPLOTLIB", root + "/lib").set("KPPD_PORT", "1");
  const std::string tail =
      "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and "
      "KELDPLOTHOME (set: KELDPLOTPPD, KELDPLOTLIB), and otherwise asked of the PPD server\n" +
      kHint;
  // The handle's messages say which file could not be had and why; where
  // the tool cannot read them (the debugger output), the PPD layer's own line.
  const auto down = [](const std::string &file) -> std::string {
#ifdef _WIN32
    (void)file;
    return "kivconf: PPD server localhost port 1: Connect to ppd server on localhost () failed\n";
#else
    return "kivconf: PPD server localhost port 1: Error reading \"" + file +
           "\" from the PPD server localhost port 1: connect: Connection refused\n";
#endif
  };
  Outcome r = run("--backend ppd queues NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 6: Error connecting to server: NOPE (plotgrp.NOPE)\n" + down("plotgrp.NOPE") + tail);
  r = run("--backend ppd queue-params NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 6: Error connecting to server: NOPE\n" + down("NOPE") + tail);
}

// A queue is its PPD file: one the server does not have is no queue; a
// group without its plotgrp file is no group.
TEST_F(ToolMessages, PpdQueueOrGroupTheServerDoesNotHave) {
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess server(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(server.running());
  const std::string roots =
      "kivconf: PPD files are looked for in KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB and "
      "KELDPLOTHOME (none is set), and otherwise asked of the PPD server\n";
  const std::string ppd = "--backend ppd --host 127.0.0.1 --port " + std::to_string(server.port());
  Outcome r = run(ppd + " queue-params NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 12: No such queue: NOPE\n" + roots);
  r = run(ppd + " queues nogroup");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: error 13: No such group: nogroup (plotgrp.nogroup)\n" + roots);
}

#if !defined(_WIN32)
// With --verbose the library's messages come as they are written, and the
// tool's account does not repeat them.
TEST_F(ToolMessages, VerboseShowsTheStepsInstead) {
  Outcome r = run("--verbose --host 127.0.0.1 --port 1 servers");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Connecting to remote server 127.0.0.1:1 (127.0.0.1:1)\r\n"
            "Error connecting to remote server 127.0.0.1:1: pTel client: can't connect to server "
            "127.0.0.1, port 1\r\n"
            "kivconf: error 6: Error connecting to server\n"
            "kivconf: TAMBRIX server 127.0.0.1 port 1\n");
}

TEST_F(ToolMessages, UnreadableServerFile) {
  // Root reads every file: the tool then runs as nobody.
  std::string as_nobody;
  if (geteuid() == 0) {
    if (!fs::exists("/usr/sbin/runuser") && !fs::exists("/sbin/runuser")) GTEST_SKIP() << "no runuser";
    as_nobody = "runuser -u nobody -- ";
    const std::string probe = as_nobody + "test -x \"" KIVCONF_TOOL "\" -a -x \"" + path("partial") + "\"";
    if (kivtest::run(kivtest::words(probe)).status != 0) GTEST_SKIP() << "nobody cannot reach the tool or the file";
  }
  const std::string file = path("partial/kivconfig.cfg");
  fs::permissions(file, fs::perms::none);
  Outcome r = run("--local " + quoted(file) + " servers", as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivconf: cannot read " + file + ": permission denied\n");
}
#endif

}  // namespace
