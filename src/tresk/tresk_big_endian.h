// Big-endian integers of the transfer protocols.
#pragma once

#include <cstdint>

namespace kiv {

inline uint32_t be_get32(const uint8_t *in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
}
inline uint16_t be_get16(const uint8_t *in) { return uint16_t(in[0] << 8 | in[1]); }
inline void be_put32(uint8_t *out, uint32_t v) {
  out[0] = uint8_t(v >> 24);
  out[1] = uint8_t(v >> 16);
  out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
}
inline void be_put16(uint8_t *out, uint16_t v) {
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
}

}  // namespace kiv
