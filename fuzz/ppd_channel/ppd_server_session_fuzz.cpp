// Any bytes as a client's requests to ppd-server, answered from the sample
// installation.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "ppd/ppd_reader.h"
#include "ppd_session.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool rooted = ppd_set_root(KIV_SOURCE_DIR "/examples/ppd") == 0;
  if (!rooted) std::abort();
  int fds[2];
  if (size > 100000 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The client side writes the requests and drains the replies.
  std::thread client([&] {
    if (::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::shutdown(fds[1], SHUT_WR);
    char sink[4096];
    while (::read(fds[1], sink, sizeof sink) > 0) {
    }
  });
  // The client's bytes are all there at once: the limits never run out.
  PpdSessionWatch watch;
  serve_ppd_client(fds[0], "fuzz", PpdSessionLimits{60, 60}, &watch);
  ::shutdown(fds[0], SHUT_RDWR);
  client.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
