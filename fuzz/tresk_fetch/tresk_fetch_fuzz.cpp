// The input is every answer the pTel server gives during one fetch. The
// fetch must end with a result, never write past the block it hands over,
// and never hang (the stream ends with the input).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <cstdlib>

#include "common/alloc.h"
#include "harness.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "tresk/tresk_fetch.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size > 65536) return 0;
  // A registration text may name a tresk3 server: the harness refuses the
  // connect, after one attempt and without waiting.
  kivfuzz::setup();
  pT_startup();
  int sock = kivfuzz::feed_socket(std::string_view(reinterpret_cast<const char *>(data), size));
  if (sock < 0) return 0;

  pTel_conn &c = pT_current();
  c.sock = sock;
  c.connected = PTEL_MARKER;
  c.cipher = 0;
  tresk3_thread_state() = tresk3_state{};
  char *memory = nullptr;
  int32_t length = 0;
  tresk_getmem("TAMBRIX", "queues.ini", &memory, &length);
  kiv_free(memory);
  if (pT_is_connected(pT_current())) pT_disconnect();
  kivfuzz::release_feeds();
  return 0;
}
