// Child processes: output, exit status, environment, stopping and time
// limits. Under Wine each case runs for a Windows program and for a Linux
// program of the native build (through kiv-hostrun).
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/platform.h"
#include "scripted_peer.h"

using namespace kiv;

namespace {

using kivtest::ChildProcess;
using kivtest::ChildSetup;

enum class Kind { this_platform, linux_under_wine };

std::string kind_name(const ::testing::TestParamInfo<Kind> &info) {
  return info.param == Kind::this_platform ? "ThisPlatform" : "LinuxUnderWine";
}

class Child : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (linux()) {
      std::string missing = kivtest::host_tools_missing({"kiv-child-probe"});
      if (!missing.empty()) GTEST_SKIP() << missing;
    }
#endif
  }
  bool linux() const { return GetParam() == Kind::linux_under_wine; }
  // The probe program (child_probe.cpp) with these steps.
  std::vector<std::string> probe(std::vector<std::string> steps) const {
#ifdef _WIN32
    std::string program = linux() ? kivtest::host_tools_dir() + "/kiv-child-probe" : CHILD_PROBE;
#else
    std::string program = CHILD_PROBE;
#endif
    steps.insert(steps.begin(), program);
    return steps;
  }
  static std::string local_path(const std::string &path) {
#ifdef _WIN32
    return kivtest::wine_path(path);
#else
    return path;
#endif
  }
  // A file of this test process that children of both kinds can write to.
  std::string scratch(const std::string &name) const {
    return KIV_BINARY_DIR "/Testing/child_process_test-" + std::to_string(plat::process_id()) + "-" + name;
  }
};

TEST_P(Child, RunGivesStatusAndStreams) {
  struct Case {
    const char *what;
    std::vector<std::string> steps;
    ChildSetup setup;
    int status;
    std::string out, err;
  } cases[] = {
      {"streams apart", {"out:one", "err:two", "out:three", "exit:3"}, {}, 3, "one\nthree\n", "two\n"},
      {"streams merged in the order written", {"out:one", "err:two", "out:three"}, {.merge_stderr = true}, 0,
       "one\ntwo\nthree\n", ""},
      {"environment changed for the child", {"env:KIV_CHILD_SET", "env:KIV_CHILD_GONE", "env:KIV_CHILD_KEPT"},
       {.env = {"KIV_CHILD_SET=one two"}, .unset = {"KIV_CHILD_GONE"}}, 0,
       "KIV_CHILD_SET=one two\nKIV_CHILD_GONE unset\nKIV_CHILD_KEPT=kept\n", ""},
  };
  setenv("KIV_CHILD_GONE", "here", 1);
  setenv("KIV_CHILD_KEPT", "kept", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kivtest::RunResult r = kivtest::run(probe(c.steps), c.setup);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_STREQ(std::getenv("KIV_CHILD_GONE"), "here") << "changes are for the child only";
  EXPECT_EQ(std::getenv("KIV_CHILD_SET"), nullptr);
  unsetenv("KIV_CHILD_GONE");
  unsetenv("KIV_CHILD_KEPT");
}

TEST_P(Child, StandardErrorIsAppendedToTheFileNamed) {
  const std::string log = scratch("stderr.log");
  std::ofstream(local_path(log), std::ios::binary) << "earlier\n";
  kivtest::RunResult r = kivtest::run(probe({"err:later", "out:shown"}), {.stderr_path = log});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shown\n");
  EXPECT_EQ(r.err, "");
  std::string text = kivtest::read_child_file(log);
  EXPECT_EQ(text.substr(0, 8), "earlier\n");
  EXPECT_NE(text.find("later"), std::string::npos) << text;
  std::remove(local_path(log).c_str());
}

TEST_P(Child, StandardOutputReplacesTheFileNamed) {
  const std::string file = scratch("stdout.txt");
  std::ofstream(local_path(file), std::ios::binary) << "an earlier and longer text\n";
  kivtest::RunResult r = kivtest::run(probe({"out:shown"}), {.stdout_path = file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
#ifdef _WIN32
  const std::string line_end = linux() ? "\n" : "\r\n";  // as written, not read back as text
#else
  const std::string line_end = "\n";
#endif
  EXPECT_EQ(kivtest::read_child_file(file), "shown" + line_end);
  std::remove(local_path(file).c_str());
}

TEST_P(Child, OutputArrivesAndStopEndsTheProgram) {
  ChildProcess child;
  std::string error, text;
  ASSERT_TRUE(child.start(probe({"out:PORT=4711", "ready"}), {}, &error)) << error;
  ASSERT_TRUE(child.wait_for_output("READY\n", 10000, &text)) << text;
  EXPECT_EQ(text, "PORT=4711\nREADY\n");
  EXPECT_TRUE(child.running());
  EXPECT_EQ(child.stop(), -1) << "ended by the signal";
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.output(), "PORT=4711\nREADY\n") << "kept after the end";
}

TEST_P(Child, AProgramThatEndsEarlyReportsItsStatus) {
  ChildProcess child;
  std::string error, text;
  ASSERT_TRUE(child.start(probe({"out:starting", "exit:4"}), {}, &error)) << error;
  EXPECT_FALSE(child.wait_for_output("READY", 10000, &text));
  EXPECT_EQ(text, "starting\n");
  EXPECT_EQ(child.stop(), 4);
}

// A child that outlives its limit is ended; what it wrote is still there.
TEST_P(Child, RunEndsAProgramAtItsTimeLimit) {
  kivtest::RunResult r = kivtest::run(probe({"out:started", "ready"}), {}, 300);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\nREADY\n");
}

// Signals are for POSIX programs: here and the Linux ones under Wine.
TEST_P(Child, StopSendsTheSignalAskedFor) {
#ifdef _WIN32
  if (!linux()) GTEST_SKIP() << "a Windows program takes no signals";
#endif
  ChildProcess child;
  std::string error, text;
  ASSERT_TRUE(child.start({"/bin/sh", "-c",
                           "trap 'exit 5' INT; trap 'exit 6' TERM; echo READY; while :; do sleep 0.05; done"},
                          {}, &error))
      << error;
  ASSERT_TRUE(child.wait_for_output("READY\n", 10000, &text)) << text;
  EXPECT_EQ(child.stop(2), 5);  // SIGINT
}

// A listening socket of the test that a child kept would still take
// connections after the test closed it.
TEST_P(Child, AChildKeepsNoSocketOfTheTest) {
  ChildProcess child;
  uint16_t port = 0;
  {
    kivtest::ScriptedPeer listener;
    port = listener.port();
    std::string error, text;
    ASSERT_TRUE(child.start(probe({"ready"}), {}, &error)) << error;
    ASSERT_TRUE(child.wait_for_output("READY\n", 10000, &text)) << text;
  }
  plat::sockets_startup();
  plat::Socket s = plat::tcp_socket();
  EXPECT_NE(plat::connect_ipv4(s, 0x0100007f, static_cast<uint16_t>((port >> 8) | (port << 8))), 0)
      << "the port still listens";
  plat::close_socket(s);
  plat::sockets_cleanup();
  child.stop();
}

TEST_P(Child, AMissingProgramDoesNotStart) {
#ifdef _WIN32
  const std::string missing = linux() ? "" : KIV_BINARY_DIR "/no-such-program.exe";
  if (linux()) GTEST_SKIP() << "kiv-hostrun reports it as exit status 127";
#else
  const std::string missing = KIV_BINARY_DIR "/no-such-program";
#endif
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.start({missing}, {}, &error));
  EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
  EXPECT_FALSE(child.running());
  EXPECT_EQ(kivtest::run({missing}).status, -1);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Programs, Child, ::testing::Values(Kind::this_platform, Kind::linux_under_wine),
                         kind_name);
#else
INSTANTIATE_TEST_SUITE_P(Programs, Child, ::testing::Values(Kind::this_platform), kind_name);

TEST(FunctionChild, ResultComesBackWhole) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start_function([] { return std::string("one\0two", 7); }, &error)) << error;
  EXPECT_EQ(child.wait(10000), 0);
  EXPECT_EQ(child.result(), std::string("one\0two", 7));
}

TEST(FunctionChild, AFunctionThatNeverReturnsIsStopped) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start_function(
                  []() -> std::string {
                    for (;;) plat::sleep_ms(50);
                  },
                  &error))
      << error;
  EXPECT_EQ(child.stop(), -1);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.result(), "");
}
#endif

}  // namespace
