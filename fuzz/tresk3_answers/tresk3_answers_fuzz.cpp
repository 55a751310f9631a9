// The first byte picks the cipher flag, the mode, the server version and
// whether a hello runs first; the rest is what the server sends. The client
// must end with a result, never write past the block it hands over, and
// never hang (the stream ends with the input).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "common/kivalloc.h"
#include "harness.h"
#include "tresk/tresk3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::setup();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  if (::write(ends[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
  }
  ::shutdown(ends[1], SHUT_WR);

  tresk3_thread_state() = tresk3_state{};
  tresk3_conn &c = tresk3_current();
  c.sock = ends[0];
  c.state = TRESK3_MARKER;
  c.cipher = data[0] & 1;
  c.server_version = (data[0] & 8) ? 30007 : 30006;
  tresk3_global.started = TRESK3_MARKER;
  if (data[0] & 16) tresk3_hello();
  char *memory = nullptr;
  int32_t length = 0;
  tresk3_get("a.ini", (data[0] >> 1) & 3, &memory, &length);
  kiv_free(memory);
  tresk3_disconnect();
  ::close(ends[1]);
  return 0;
}
