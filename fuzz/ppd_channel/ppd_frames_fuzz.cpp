// Any bytes as a PPD server's reply: every string the channel hands out
// lies inside its read buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "harness.h"
#include "ppd/ppd_socket.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kivfuzz::setup();
  int fds[2];
  if (size > 100000 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  if (::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[1]);
  auto ctx = std::make_unique<ppd_context>();
  ctx->trace_stream = stderr;
  int n = 0;
  while (const char *s = ppd::read_socket(ctx.get(), fds[0], &n)) {
    if (s < ctx->read_buffer || s + n >= ctx->read_buffer + sizeof ctx->read_buffer ||
        std::strlen(s) != static_cast<size_t>(n))
      std::abort();
  }
  ::close(fds[0]);
  return 0;
}
