// Whole-buffer socket transfers, shared by the pTel and tresk3 clients, and the traffic key they encipher with. Failures are
// reported through the result and the socket error (plat::socket_error) only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ptel/ptel_cipher.h"

namespace kiv {

namespace ptel {

// PTEL_TRAFFIC_KEY (32 hex digits; unset or empty: the built-in default)
// into key. False for a malformed value, which is never shown; key then
// stays as it was.
bool load_traffic_key(uint8_t key[traffic_key_size]);

// Seconds of a setting as the milliseconds of a wait: 0 or less is no limit
// (-1).
int limit_ms(int32_t seconds);

// Reads n bytes, every wait for more of them lasting at most limit_ms (-1:
// no limit): n, fewer when the peer closed, -1 on a socket error, or
// read_timed_out when the bytes stopped coming. state: the socket's
// (plat::recv_within), or null.
constexpr int32_t read_timed_out = -2;
int32_t readn(plat::Socket s, void *buffer, int32_t n, int limit_ms, plat::ReceiveState *state);
// Writes n bytes: n, or the negative result of the failing send. With a key,
// bytes skip..n-1 are enciphered in place with a fresh keystream first.
int32_t writen(plat::Socket s, const uint8_t *key, void *buffer, int32_t n, int32_t skip);

}  // namespace ptel

}  // namespace kiv
