#include "ptel/ptel_cipher.h"

#include <cstring>
#include <utility>

namespace kiv {

namespace ptel {

void rc4_init(Rc4 &state, const uint8_t key[traffic_key_size]) {
  for (int k = 0; k < 256; ++k) state.s[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + state.s[k] + key[k % traffic_key_size]);
    std::swap(state.s[k], state.s[j]);
  }
  state.i = 0;
  state.j = 0;
}

void rc4_apply(Rc4 &state, uint8_t *data, std::size_t n) {
  uint8_t i = state.i, j = state.j;
  for (std::size_t k = 0; k < n; ++k) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + state.s[i]);
    std::swap(state.s[i], state.s[j]);
    data[k] ^= state.s[static_cast<uint8_t>(state.s[i] + state.s[j])];
  }
  state.i = i;
  state.j = j;
}

void rc4_message(const uint8_t key[traffic_key_size], uint8_t *data, std::size_t n) {
  Rc4 state;
  rc4_init(state, key);
  rc4_apply(state, data, n);
}

void default_traffic_key(uint8_t key[traffic_key_size]) {
  std::memcpy(key, "kivconf traffic!", traffic_key_size);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool parse_traffic_key(const char *hex, uint8_t key[traffic_key_size]) {
  if (!hex || std::strlen(hex) != 2 * traffic_key_size) return false;
  uint8_t parsed[traffic_key_size];
  for (std::size_t k = 0; k < traffic_key_size; ++k) {
    int hi = hex_value(hex[2 * k]), lo = hex_value(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    parsed[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(key, parsed, traffic_key_size);
  return true;
}

}  // namespace ptel

}  // namespace kiv
