// How a ppd-server session sends: frames as the library's channel reads
// them, and a send that fails once fails for good, with the reason kept for
// the log.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "ppd/ppd_frame.h"
#include "ppd/ppd_socket.h"
#include "ppd_reply.h"

using namespace kiv;

namespace {

struct SocketPair {
  SocketPair() { ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_peer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  bool ok = false;
  int fds[2] = {-1, -1};
};

TEST(PpdReplyFrames, StringsArriveInOrderInFramesAClientAccepts) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok);
  PpdSocketWriter out(pair.fds[0], 1000, nullptr);
  PpdReplyFrames frames(&out, nullptr);
  // Strings that fill frames unevenly, one as long as a frame body allows.
  std::vector<std::string> sent = {"0", std::string(2000, 'a'), std::string(2100, 'b'),
                                   std::string(PPD_FRAME_MAX_SEND_BODY - 1, 'c'), "x=1", "#END#"};
  for (const std::string &s : sent) ASSERT_TRUE(frames.add(s.c_str()));
  ASSERT_TRUE(frames.flush());
  EXPECT_FALSE(frames.add(std::string(PPD_FRAME_MAX_SEND_BODY, 'd').c_str())) << "longer than a frame body";
  EXPECT_FALSE(out.failed());

  auto ctx = std::make_unique<ppd_context>();
  for (const std::string &expected : sent) {
    int length = 0;
    const char *got = ppd::read_socket(ctx.get(), pair.fds[1], &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(length)), expected);
  }
}

int no_wait(int) { return 0; }

TEST(PpdSocketWriter, TheFirstFailureEndsEverySendAndIsKept) {
  struct Case {
    const char *name;
    bool peer_closed;       // the client went away
    bool stopped;           // the accept loop dropped the client
    bool fill_first;        // the client takes nothing, until its buffers are full
    const char *failure;    // the start of what the log is to say
  } cases[] = {
      {"client gone", true, false, false, "connection lost ("},
      {"client dropped", false, true, false, "the client was dropped"},
      {"reply not taken", false, false, true, "reply not taken within 30 s"},
  };
  // The send limit passes at once instead of after 30 s.
  plat::WaitHook previous = plat::set_wait_hook(no_wait);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    std::atomic<bool> stop{c.stopped};
    PpdSocketWriter out(pair.fds[0], 30000, &stop);
    if (c.peer_closed) pair.close_peer();
    const std::string block(64 * 1024, 'x');
    bool sent = true;
    for (int i = 0; sent && i < 1024; ++i) sent = out.send(block.data(), block.size());
    EXPECT_FALSE(sent);
    EXPECT_EQ(out.failure().rfind(c.failure, 0), 0u) << out.failure();
    // Later sends fail at once and keep the first reason.
    const std::string first = out.failure();
    stop = !c.stopped;
    EXPECT_FALSE(out.send("y", 1));
    EXPECT_EQ(out.failure(), first);
    if (c.stopped) {
      char byte;
      EXPECT_LT(::recv(pair.fds[1], &byte, 1, MSG_DONTWAIT), 0) << "nothing sent after the drop";
    }
  }
  plat::set_wait_hook(previous);
}

}  // namespace
