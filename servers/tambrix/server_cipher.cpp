#include "server_cipher.h"

#include <cstdlib>

#include "ptel/ptel_cipher.h"

using namespace kiv;

namespace tbxsrv {

namespace {
uint8_t g_key[ptel::traffic_key_size];
}

bool cipher_load_key() {
  const char *text = std::getenv("PTEL_TRAFFIC_KEY");
  if (!text || !*text) {
    ptel::default_traffic_key(g_key);
    return true;
  }
  return ptel::parse_traffic_key(text, g_key);
}

void cipher_message(uint8_t *bytes, std::size_t n) { ptel::rc4_message(g_key, bytes, n); }

}  // namespace tbxsrv
