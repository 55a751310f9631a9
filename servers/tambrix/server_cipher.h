// The traffic cipher as the server applies it: every message body is
// enciphered or deciphered with a keystream started afresh.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbxsrv {

// False when the traffic key setting cannot be used; the server then
// refuses to start with enciphering asked for.
bool cipher_available();

// Enciphers or deciphers n bytes in place, keystream from its start.
void cipher_message(uint8_t *bytes, std::size_t n);

}  // namespace tbxsrv
