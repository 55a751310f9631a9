// Whole-buffer socket transfers, the bounded waits and the traffic cipher
// shared by the pTel and tresk3 clients. Failures are reported through the
// result and the socket error (plat::socket_error) only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kiv {

// Loads PTEL_TRAFFIC_KEY (32 hex digits; unset or empty: the built-in default)
// into the calling thread's cipher key. 0, or -1 with 1021 in errno for a
// malformed value, which is never shown.
int crypt_load_key();

// Re-keys the calling thread's cipher with the traffic key.
void crypt_init();
// XORs the first n bytes with the next n keystream bytes; n <= 0 does nothing.
void crypt_apply(unsigned char *buffer, int32_t n);

// Reads n bytes: n, fewer when the peer closed, -1 on a socket error. With
// rekey set the cipher is re-keyed first; the bytes are not deciphered.
int32_t readn(plat::Socket s, int rekey, void *buffer, int32_t n);
// As readn without re-keying; deciphers the bytes read when decipher is set.
int32_t readn_data(plat::Socket s, int decipher, void *buffer, int32_t n);
// readn and readn_data whose every wait for more bytes lasts at most seconds
// (0 or less: no limit). PTEL_READ_TIMED_OUT when the bytes stopped coming;
// what had arrived is then not deciphered.
constexpr int32_t PTEL_READ_TIMED_OUT = -2;
int32_t readn_within(plat::Socket s, int rekey, void *buffer, int32_t n, int32_t seconds);
int32_t readn_data_within(plat::Socket s, int decipher, void *buffer, int32_t n, int32_t seconds);
// One receive of at most n bytes, the wait before it bounded as readn_within
// bounds each: the count (>0), 0 when the peer closed, -1 on a socket error,
// PTEL_READ_TIMED_OUT.
int32_t recv_some_within(plat::Socket s, void *buffer, int32_t n, int32_t seconds);
// One receive of at most n bytes that waits at most seconds for the first
// of them (0 or less: only a look), in one call where the platform allows
// it; limit is the socket's own (plat::recv_within). As recv_some_within.
int32_t recv_some_after_wait(plat::Socket s, void *buffer, int32_t n, int32_t seconds, plat::ReceiveState *limit);
// The same for one scattered receive into parts (plat::recv_parts), whose
// sizes add up to at most INT32_MAX.
int32_t recv_parts_within(plat::Socket s, const plat::RecvPart *parts, std::size_t count, int32_t seconds);
// Writes n bytes: n, or the negative result of the failing send. With
// encipher set, bytes skip..n-1 are enciphered in place from a fresh key.
int32_t writen(plat::Socket s, int encipher, void *buffer, int32_t n, int32_t skip);

// select for readability: >0 readable, 0 time ran out, -1 error. Negative
// seconds only look (a limit of 0).
int wait_readable(plat::Socket s, int32_t seconds);

// Connects with a time limit in seconds (0: plain blocking connect).
// addr and port in network byte order. 0 connected; -1 failed (a refused or
// timed-out attempt leaves plat::sock_timed_out); -2 when the socket could not
// be switched back to blocking.
int connect_timeout(plat::Socket s, uint32_t addr, uint16_t port, int32_t limit);

}  // namespace kiv
