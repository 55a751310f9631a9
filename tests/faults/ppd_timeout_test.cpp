// KPPD_TIMEOUT bounds the waits of the PPD channel: a server that accepts
// and then stays silent ends the request with 10; unset, the channel waits
// without limit as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ppd/ppd_request.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_env.h"
#include "ports.h"
#include "scripted_peer.h"
#include "test_hooks.h"

using namespace kiv;

namespace {

using kivtest::Bytes;
using kivtest::ScriptedPeer;

Bytes frame(const std::vector<std::string> &strings) { return kivtest::text(ppdtest::frame(strings)); }

const Bytes request = frame({"GETSECTION", "#NUL#", "a.cfg", "s"});

class PpdTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    env_.unset("KPPD_USE_INCLUDE").unset("KPPD_TIMEOUT");
  }
  void TearDown() override { kppd_disconnect(); }

  // One section request against the scripted peer: its code and lines.
  uint32_t get_section(ScriptedPeer &peer, std::string *lines) {
    env_.set("KPPD_PORT", peer.port_text());
    peer.start();
    char *buffer = nullptr;
    int32_t length = 0;
    uint32_t code = kppd_getsection("127.0.0.1", nullptr, "a.cfg", "s", &buffer, &length);
    for (const std::string &problem : peer.finish()) ADD_FAILURE() << problem;
    for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) *lines += std::string(line) + '|';
    std::free(buffer);
    return code;
  }

  ppdtest::EnvGuard env_;
};

TEST_F(PpdTimeout, SilentServerEndsTheRequestWith10) {
  env_.set("KPPD_TIMEOUT", "2");
  struct Case {
    const char *what;
    Bytes reply;  // what the server sends before it falls silent
  } cases[] = {
      {"no reply", {}},
      {"inside a frame header", Bytes{' ', ' ', ' '}},
      {"inside a frame body", Bytes{' ', ' ', ' ', '1', '0', 0, 0, 0, '0', 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ScriptedPeer peer;
    peer.accept().expect(request).send(k.reply).expect_close();
    kivtest::WaitRecorder waits(0);  // the silence is decided by the script
    std::string lines;
    EXPECT_EQ(get_section(peer, &lines), PPD_NO_CONNECTION);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(kppd_open_socket(), -1) << "the silent connection is dropped";
    std::vector<int> asked = waits.waits();
    ASSERT_FALSE(asked.empty());
    for (int ms : asked) EXPECT_EQ(ms, 2000);
  }
}

TEST_F(PpdTimeout, AnsweringServerIsServedWithTheSettingAndWithout) {
  for (const char *setting : {static_cast<const char *>("5"), static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(setting ? setting : "unset");
    if (setting)
      env_.set("KPPD_TIMEOUT", setting);
    else
      env_.unset("KPPD_TIMEOUT");
    ScriptedPeer peer;
    peer.accept().expect(request).send(frame({"0", "a=1", "b=2", "#END#"})).expect(frame({"CLOSE"})).expect_close();
    kivtest::WaitRecorder waits(3000);
    std::string lines;
    EXPECT_EQ(get_section(peer, &lines), PPD_OK);
    EXPECT_EQ(lines, "a=1|b=2|");
    for (int ms : waits.waits()) EXPECT_EQ(ms, 5000);
    if (!setting) {
      EXPECT_TRUE(waits.waits().empty());
    }
  }
}

TEST_F(PpdTimeout, RefusedConnectIsStillRefused) {
  env_.set("KPPD_TIMEOUT", "1");
  uint16_t port = kivtest::dead_port();
  env_.set("KPPD_PORT", std::to_string(port));
  testing::internal::CaptureStderr();
  uint32_t code = 99;
  EXPECT_EQ(kppd_connect("127.0.0.1", &code), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, PPD_CONNECT_ERROR);
}

}  // namespace
