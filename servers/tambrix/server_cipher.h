// The traffic cipher as the server applies it: every message body is
// enciphered or deciphered with a keystream started afresh, under the key
// the clients use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbxsrv {

// Takes the key from PTEL_TRAFFIC_KEY (32 hex digits), or the clients'
// default when unset. False when the setting is malformed.
bool cipher_load_key();

// Enciphers or deciphers n bytes in place, keystream from its start.
void cipher_message(uint8_t *bytes, std::size_t n);

}  // namespace tbxsrv
