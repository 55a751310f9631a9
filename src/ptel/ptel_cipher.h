// The traffic cipher of pTel and tresk3 payloads: RC4, keyed afresh for every
// message. Legacy obfuscation that the server protocol requires; it protects
// nothing (docs/traffic-cipher.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

namespace ptel {

constexpr std::size_t traffic_key_size = 16;

struct Rc4 {
  uint8_t s[256];
  uint8_t i;
  uint8_t j;
};

void rc4_init(Rc4 &state, const uint8_t key[traffic_key_size]);
void rc4_apply(Rc4 &state, uint8_t *data, std::size_t n);

// A fresh keystream over n bytes: how one message payload is enciphered or
// deciphered.
void rc4_message(const uint8_t key[traffic_key_size], uint8_t *data, std::size_t n);

// The key used while PTEL_TRAFFIC_KEY is unset: the text "kivconf traffic!".
void default_traffic_key(uint8_t key[traffic_key_size]);

// Exactly 32 hexadecimal digits (either case); false leaves key unchanged.
bool parse_traffic_key(const char *hex, uint8_t key[traffic_key_size]);

}  // namespace ptel

}  // namespace kiv
