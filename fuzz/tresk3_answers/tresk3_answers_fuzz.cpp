// The first byte picks the cipher flag, the mode, the server version and
// whether a hello runs first; the rest is what the server sends. The client
// must end with a result, never write past the block it hands over, and
// never hang (the stream ends with the input).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/alloc.h"
#include "harness.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::setup();
  int sock = kivfuzz::feed_socket(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  if (sock < 0) return 0;

  tresk3_thread_state() = tresk3_state{};
  tresk3_conn &c = tresk3_current();
  c.sock = sock;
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
  kivfuzz::release_feeds();
  return 0;
}
