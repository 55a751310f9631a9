// Linux programs started from a Windows test program under Wine: output,
// environment, stopping and exit status all have to cross the boundary.
#include "host_process.h"

#include <gtest/gtest.h>

namespace {

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = kivtest::host_tools_missing({});
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // /bin/sh is the Linux program here; the servers are started the same way.
  bool start_shell(const std::string &script, const std::vector<std::string> &env = {},
                   const std::vector<std::string> &unset = {}) {
    std::string error;
    bool ok = process_.start({"/bin/sh", "-c", script}, log_, env, unset, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string log_ = KIV_BINARY_DIR "/Testing/host_process_test.log";
  kivtest::HostProcess process_;
};

TEST_F(HostProcessTest, OutputArrivesAndStopEndsTheProgram) {
  ASSERT_TRUE(start_shell("echo PORT=4711; echo READY; trap 'exit 3' TERM; "
                          "while :; do sleep 0.05; done"));
  std::string text;
  ASSERT_TRUE(process_.wait_for_output("READY\n", 10000, &text)) << text;
  EXPECT_EQ(text, "PORT=4711\nREADY\n");
  EXPECT_EQ(process_.stop(), 3);
  EXPECT_FALSE(process_.running());
}

TEST_F(HostProcessTest, StopSendsTheSignalAskedFor) {
  ASSERT_TRUE(start_shell("trap 'exit 5' INT; trap 'exit 6' TERM; echo READY; "
                          "while :; do sleep 0.05; done"));
  std::string text;
  ASSERT_TRUE(process_.wait_for_output("READY\n", 10000, &text)) << text;
  EXPECT_EQ(process_.stop(2), 5);  // SIGINT
}

TEST_F(HostProcessTest, EnvironmentIsSetAndRemovedForTheProgramOnly) {
  ASSERT_TRUE(start_shell("echo \"A=$KIV_A B=${HOME:-none}\"", {"KIV_A=one two"}, {"HOME"}));
  std::string text;
  ASSERT_TRUE(process_.wait_for_output("\n", 10000, &text)) << text;
  EXPECT_EQ(text, "A=one two B=none\n");
  EXPECT_EQ(process_.stop(), 0);
}

TEST_F(HostProcessTest, AProgramThatEndsEarlyReportsItsStatus) {
  ASSERT_TRUE(start_shell("echo starting; exit 4"));
  std::string text;
  EXPECT_FALSE(process_.wait_for_output("READY", 10000, &text));
  EXPECT_EQ(text, "starting\n");
  EXPECT_EQ(process_.stop(), 4);
}

}  // namespace
