// Whether "SETINCLUDE" is sent is decided by the first request of the
// process. This program holds one test per process run: the build runs it
// once with the variable absent and once with it present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ppd/ppd_request.h"
#include "ppd/ppd_result.h"
#include "ppd_env.h"
#include "scripted_peer.h"

using namespace kiv;

namespace {

using kivtest::Bytes;

Bytes frame(const std::vector<std::string> &strings) { return kivtest::text(ppdtest::frame(strings)); }

const Bytes request = frame({"GETSECTION", "#NUL#", "x.ppd", "a"});

uint32_t ask() {
  char *buffer = nullptr;
  int32_t length = 0;
  uint32_t code = kppd_getsection("127.0.0.1", nullptr, "x.ppd", "a", &buffer, &length);
  std::free(buffer);
  return code;
}

TEST(IncludeSetting, DecidedByTheFirstRequest) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  kivtest::ScriptedPeer peer;
  env.set("KPPD_PORT", peer.port_text());
  const bool present = std::getenv("KPPD_USE_INCLUDE") != nullptr;

  for (int round = 0; round < 2; ++round) {
    peer.accept();
    // The reply code of "SETINCLUDE" is not looked at: 9 changes nothing.
    if (present) peer.expect(frame({"SETINCLUDE", "READ"}), "include mode").send(frame({"9"}));
    peer.expect(request, "request").send(frame({"0", "k=v", "#END#"})).expect(frame({"CLOSE"}));
  }
  // A connection that breaks at the include switch carries no request.
  if (present) peer.accept().expect(frame({"SETINCLUDE", "READ"})).close();
  peer.start();
  EXPECT_EQ(ask(), PPD_OK);
  // Changing the variable later in the process changes nothing.
  if (present) env.unset("KPPD_USE_INCLUDE");
  else env.set("KPPD_USE_INCLUDE", "1");
  EXPECT_EQ(ask(), PPD_OK);
  if (present) {
    EXPECT_EQ(ask(), PPD_NO_CONNECTION);
  }
  std::vector<std::string> problems = peer.finish();
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
