// The PPD layer against a broken ppd-server: the reply cut after every byte,
// frames announcing wrong lengths or too many bytes, garbage, and a server
// that falls silent. Each request ends with 10 and no lines, and the next
// request, on a fresh connection, gets the whole reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppd/ppd_request.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_test_support.h"
#include "test_hooks.h"

using namespace kiv;

namespace {

struct Got {
  uint32_t code = 99;
  std::string lines;
  bool operator==(const Got &) const = default;
};

class PpdServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);  // the files are only on the server's side
    env_.unset("KPPD_USE_INCLUDE").unset("KPPD_TIMEOUT");
  }
  void TearDown() override { kppd_disconnect(); }

  void start(const std::vector<std::string> &faults) {
    server_ = std::make_unique<ppdtest::ServerProcess>(
        root_, std::vector<std::string>{"KELDPLOTPPD=" + root_ + "/config", "KELDPLOTLIB=" + root_ + "/lib"},
        faults);
    ASSERT_TRUE(server_->running());
    env_.set("KPPD_PORT", std::to_string(server_->port()));
  }

  // One request; it opens and closes a connection of its own.
  Got request() {
    char *buffer = nullptr;
    int32_t length = 0;
    testing::internal::CaptureStderr();  // broken replies are reported there
    Got got{kppd_getsection("127.0.0.1", nullptr, "servers.cfg", "Hosts", &buffer, &length), {}};
    testing::internal::GetCapturedStderr();
    for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) got.lines += std::string(line) + '|';
    std::free(buffer);
    EXPECT_EQ(kppd_open_socket(), -1) << "the request's own connection is closed";
    return got;
  }

  ppdtest::EnvGuard env_;
  std::string root_ = ppdtest::sample_root();
  std::unique_ptr<ppdtest::ServerProcess> server_;
};

TEST_F(PpdServerFaults, ReplyCutAfterEveryByte) {
  start({});
  const Got full = request();
  ASSERT_EQ(full.code, PPD_OK);
  ASSERT_NE(full.lines, "");
  EXPECT_EQ(server_->stop(), 0);

  // Connection k is closed after k - 1 reply bytes.
  start({"--fault-close-after", "0", "--fault-sweep"});
  int cuts = 0;
  Got got;
  for (; cuts < 10000; ++cuts) {
    got = request();
    if (got == full) break;
    SCOPED_TRACE(testing::Message() << "cut after " << cuts << " bytes");
    // The single reply frame is whole only when nothing is cut.
    ASSERT_EQ(got.code, PPD_NO_CONNECTION);
    ASSERT_EQ(got.lines, "");
  }
  EXPECT_EQ(got.code, PPD_OK);
  EXPECT_EQ(got.lines, full.lines);
  EXPECT_GT(cuts, 8) << "every byte of the reply was cut";
  RecordProperty("cuts", cuts);
  EXPECT_EQ(server_->stop(), 0);
}

// Connection k falls silent after k - 1 reply bytes, keeping the
// connection open: with KPPD_TIMEOUT at its shortest every request ends with
// 10 and no lines, every wait asks for that second and no more, and a reply
// whole at last equals the full one. Each wait lasts a few milliseconds.
TEST_F(PpdServerFaults, ReplyStalledAfterEveryByte) {
  start({});
  const Got full = request();
  ASSERT_EQ(full.code, PPD_OK);
  EXPECT_EQ(server_->stop(), 0);

  start({"--fault-stall-after", "0", "--fault-sweep"});
  env_.set("KPPD_TIMEOUT", "1");
  kivtest::WaitRecorder waits(20);
  int stalls = 0;
  Got got;
  for (; stalls < 10000; ++stalls) {
    got = request();
    if (got == full) break;
    SCOPED_TRACE(testing::Message() << "stall after " << stalls << " bytes");
    ASSERT_EQ(got.code, PPD_NO_CONNECTION);
    ASSERT_EQ(got.lines, "");
  }
  EXPECT_EQ(got.code, PPD_OK);
  EXPECT_EQ(got.lines, full.lines);
  EXPECT_GT(stalls, 8) << "every byte of the reply was held back";
  ASSERT_FALSE(waits.waits().empty());
  for (int ms : waits.waits()) ASSERT_EQ(ms, 1000);
  RecordProperty("stalls", stalls);
  EXPECT_EQ(server_->stop(), 0);
}

TEST_F(PpdServerFaults, BrokenReplyOnceThenServed) {
  start({});
  const Got full = request();
  ASSERT_EQ(full.code, PPD_OK);
  EXPECT_EQ(server_->stop(), 0);
  struct Case {
    const char *what;
    std::vector<std::string> faults;
    bool silent;  // the server keeps the connection open without a reply
  } cases[] = {
      {"garbage", {"--fault-garbage"}, false},
      {"frame longer than allowed", {"--fault-long-frame"}, false},
      {"frame announcing more than follows", {"--fault-wrong-length"}, true},
      {"no reply at all", {"--fault-stall-after", "0"}, true},
      {"reply stops after the header", {"--fault-stall-after", "8"}, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> faults = k.faults;
    faults.insert(faults.end(), {"--fault-count", "1"});
    start(faults);
    // A silent server is left after the shortest setting, one second, of
    // which the test waits a fifth: the outcome is the same either way.
    Got broken;
    if (k.silent) {
      env_.set("KPPD_TIMEOUT", "1");
      kivtest::WaitRecorder waits(200);
      broken = request();
      EXPECT_FALSE(waits.waits().empty());
      for (int ms : waits.waits()) EXPECT_EQ(ms, 1000);
    } else {
      broken = request();
    }
    EXPECT_EQ(broken.code, PPD_NO_CONNECTION);
    EXPECT_EQ(broken.lines, "");
    env_.unset("KPPD_TIMEOUT");
    Got again = request();
    EXPECT_EQ(again.code, full.code);
    EXPECT_EQ(again.lines, full.lines);
    EXPECT_EQ(server_->stop(), 0) << server_->log();
  }
}

}  // namespace
