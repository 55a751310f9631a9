// ppd-server's command line in process: what each option sets, the
// defaults, the port setting, and the message of every kind of refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppd_env.h"
#include "ppd_server_options.h"

namespace {

class PpdServerArguments : public ::testing::Test {
 protected:
  void SetUp() override { env_.unset("KPPD_PORT"); }

  ParseResult parse(const std::vector<std::string> &args, PpdServerOptions *options, std::string *message) {
    std::vector<std::string> words = {"ppd-server"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parse_ppd_server_options(static_cast<int>(words.size()), argv.data(), options, message);
  }
  PpdServerOptions accepted(const std::vector<std::string> &args) {
    PpdServerOptions options;
    std::string message;
    EXPECT_EQ(parse(args, &options, &message), ParseResult::run) << message;
    return options;
  }

  ppdtest::EnvGuard env_;
};

TEST_F(PpdServerArguments, DefaultsAndEveryOption) {
  const PpdServerOptions d = accepted({"--root", "/srv"});
  EXPECT_EQ(d.root, "/srv");
  EXPECT_EQ(d.bind, "127.0.0.1");
  EXPECT_EQ(d.port, 2000);
  EXPECT_EQ(d.max_clients, 16);
  EXPECT_EQ(d.idle_timeout_s, 300);
  EXPECT_EQ(d.request_timeout_s, 30);
  EXPECT_FALSE(d.faults.any());
  EXPECT_FALSE(d.faults.sweep);
  EXPECT_EQ(d.faults.count, 1L << 30);

  const PpdServerOptions o = accepted({"--root", "/srv", "--port", "0", "--bind", "0.0.0.0", "--max-clients",
                                          "1024", "--idle-timeout", "86400", "--request-timeout", "1"});
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_EQ(o.max_clients, 1024);
  EXPECT_EQ(o.idle_timeout_s, 86400);
  EXPECT_EQ(o.request_timeout_s, 1);
  // A request is never given longer than silence would be.
  EXPECT_EQ(accepted({"--root", "/srv", "--idle-timeout", "10", "--request-timeout", "30"}).request_timeout_s, 10);

  const PpdServerOptions f = accepted({"--fault-close-after", "5", "--root", "/srv", "--fault-stall-after", "6",
                                          "--fault-sweep", "--fault-wrong-length", "--fault-long-frame",
                                          "--fault-garbage", "--fault-count", "0"});
  EXPECT_EQ(f.root, "/srv");
  EXPECT_EQ(f.faults.close_after, 5);
  EXPECT_EQ(f.faults.stall_after, 6);
  EXPECT_TRUE(f.faults.sweep);
  EXPECT_TRUE(f.faults.wrong_length);
  EXPECT_TRUE(f.faults.long_frame);
  EXPECT_TRUE(f.faults.garbage);
  EXPECT_EQ(f.faults.count, 0);
}

// The usual long-option forms: a value after "=", a name shortened to a
// prefix that only one option has, and "--" ending the options.
TEST_F(PpdServerArguments, ValuesAfterEqualsSignsAndUniquePrefixes) {
  const PpdServerOptions o = accepted({"--root=/srv", "--port=0", "--max-c", "3", "--fault-sw", "--"});
  EXPECT_EQ(o.root, "/srv");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.max_clients, 3);
  EXPECT_TRUE(o.faults.sweep);
}

TEST_F(PpdServerArguments, PortFromTheSettingUnlessGiven) {
  env_.set("KPPD_PORT", "4000");
  EXPECT_EQ(accepted({"--root", "/srv"}).port, 4000);
  EXPECT_EQ(accepted({"--root", "/srv", "--port", "5000"}).port, 5000);
  for (const char *bad : {"0", "65536", "x", ""}) {
    env_.set("KPPD_PORT", bad);
    PpdServerOptions options;
    std::string message;
    EXPECT_EQ(parse({"--root", "/srv"}, &options, &message), ParseResult::error) << bad;
    EXPECT_EQ(message, "KPPD_PORT is not a port number") << bad;
    EXPECT_EQ(accepted({"--root", "/srv", "--port", "5000"}).port, 5000) << bad;
  }
}

TEST_F(PpdServerArguments, Help) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--root", "/srv", "--help"}, {"-h", "--bogus"}}) {
    PpdServerOptions options;
    std::string message;
    EXPECT_EQ(parse(args, &options, &message), ParseResult::help) << args.back();
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(PpdServerArguments, RefusalsSayWhy) {
  const std::vector<Refusal> refusals = {
      {{}, "--root is required"},
      {{"--port", "1"}, "--root is required"},
      {{"--root", ""}, "--root is required"},
      {{"--root"}, "unknown or incomplete option: --root"},
      {{"--root", "/srv", "--bind"}, "unknown or incomplete option: --bind"},
      {{"--root", "/srv", "--port"}, "unknown or incomplete option: --port"},
      {{"--root", "/srv", "--frobnicate", "1"}, "unknown or incomplete option: --frobnicate"},
      {{"--root", "/srv", "stray"}, "unknown or incomplete option: stray"},
      {{"--frobnicate", "1", "--help"}, "unknown or incomplete option: --frobnicate"},
      // The first error is the one reported.
      {{"--root", "/srv", "--port", "70000", "--frobnicate", "1"}, "invalid value for --port"},
      {{"--root", "/srv", "--port", "-1"}, "invalid value for --port"},
      {{"--root", "/srv", "--port", "1x"}, "invalid value for --port"},
      {{"--root", "/srv", "--port", ""}, "invalid value for --port"},
      {{"--root", "/srv", "--max-clients", "0"}, "invalid value for --max-clients"},
      {{"--root", "/srv", "--max-clients", "1025"}, "invalid value for --max-clients"},
      {{"--root", "/srv", "--idle-timeout", "0"}, "invalid value for --idle-timeout"},
      {{"--root", "/srv", "--idle-timeout", "86401"}, "invalid value for --idle-timeout"},
      {{"--root", "/srv", "--request-timeout", "0"}, "invalid value for --request-timeout"},
      {{"--root", "/srv", "--fault-close-after", "x"}, "invalid value for --fault-close-after"},
      {{"--root", "/srv", "--fault-stall-after", "-1"}, "invalid value for --fault-stall-after"},
      {{"--root", "/srv", "--fault-count", "2147483648"}, "invalid value for --fault-count"},
      {{"--root", "/srv", "--fault-count"}, "unknown or incomplete option: --fault-count"},
      {{"--root", "/srv", "--fault-bogus"}, "unknown or incomplete option: --fault-bogus"},
      {{"--root", "/srv", "--fault-s"}, "unknown or incomplete option: --fault-s"},
      {{"--root", "/srv", "--", "stray"}, "unknown or incomplete option: stray"},
      {{"--root", "/srv", "--port=70000"}, "invalid value for --port"},
  };
  for (const Refusal &r : refusals) {
    std::string shown;
    for (const std::string &arg : r.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    PpdServerOptions options;
    std::string message;
    EXPECT_EQ(parse(r.args, &options, &message), ParseResult::error);
    EXPECT_EQ(message, r.message);
  }
}

}  // namespace
