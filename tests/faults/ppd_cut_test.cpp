// A PPD reply cut after every byte: the request ends with 10 and no lines
// wherever the cut falls, since a reply without its end marker is no answer;
// nothing leaks and the next request, on a fresh connection, gets the whole
// reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ppd/ppd_request.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_env.h"
#include "scripted_peer.h"
#include "test_hooks.h"

using namespace kiv;

namespace {

using kivtest::Bytes;
using kivtest::ScriptedPeer;
using kivtest::operator+;

Bytes frame(const std::vector<std::string> &strings) { return kivtest::text(ppdtest::frame(strings)); }

const Bytes request = frame({"GETSECTION", "#NUL#", "a.cfg", "s"});
// A reply in two frames, as a server sends a long one.
const Bytes reply = frame({"0", "a=1"}) + frame({"b=2", "#END#"});

struct Got {
  uint32_t code;
  std::string lines;
};

Got get_section(ppdtest::EnvGuard &env, ScriptedPeer &peer) {
  env.set("KPPD_PORT", peer.port_text());
  peer.start();
  char *buffer = nullptr;
  int32_t length = 0;
  Got got{kppd_getsection("127.0.0.1", nullptr, "a.cfg", "s", &buffer, &length), {}};
  for (const std::string &problem : peer.finish()) ADD_FAILURE() << problem;
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) got.lines += std::string(line) + '|';
  std::free(buffer);
  return got;
}

TEST(PpdReplyCut, EveryCutEndsAsDocumentedAndTheNextRequestWorks) {
  ppdtest::EnvGuard env;
  ppdtest::clear_ppd_environment(env);
  env.unset("KPPD_USE_INCLUDE").unset("KPPD_TIMEOUT");
  kivtest::WaitRecorder waits(3000);
  testing::internal::CaptureStderr();  // each cut is reported there
  for (std::size_t cut = 0; cut < reply.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
    ScriptedPeer broken;
    broken.accept().expect(request).send(Bytes(reply.begin(), reply.begin() + long(cut))).close();
    Got got = get_section(env, broken);
    EXPECT_EQ(got.code, PPD_NO_CONNECTION);
    EXPECT_EQ(got.lines, "");
    EXPECT_EQ(kppd_open_socket(), -1);

    ScriptedPeer good;
    good.accept().expect(request).send(reply).expect(frame({"CLOSE"})).expect_close();
    Got again = get_section(env, good);
    EXPECT_EQ(again.code, PPD_OK);
    EXPECT_EQ(again.lines, "a=1|b=2|");
  }
  testing::internal::GetCapturedStderr();
  kppd_disconnect();
}

}  // namespace
