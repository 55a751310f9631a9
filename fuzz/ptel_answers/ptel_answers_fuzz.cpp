// The first byte picks the operation and the cipher flag; the rest is what
// the server sends. The client must end every operation with a result, never
// read past its buffers, and never hang (the stream ends with the input).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  kivfuzz::setup();
  if (size < 1 || size > 8192) return 0;
  pT_startup();
  int sock = kivfuzz::feed_socket(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  if (sock < 0) return 0;

  pTel_conn &c = pT_current();
  c.sock = sock;
  c.connected = PTEL_MARKER;
  c.cipher = data[0] & 1;
  c.timeouts[3] = (data[0] & 2) ? 0 : -1;
  char buf[256];
  switch ((data[0] >> 2) % 4) {
    case 0: pT_read(3, buf, static_cast<int32_t>(sizeof buf) - (data[0] >> 4)); break;
    case 1: pT_getinfo(3, buf); break;
    case 2: pT_wait(3); break;
    default: pT_open("pipe"); break;
  }
  pT_disconnect();
  kivfuzz::release_feeds();
  return 0;
}
