#include "ptel/ptel_io.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/settings.h"
#include "ptel/ptel_errors.h"
#include "ptel/ptel_state.h"

namespace kiv {

namespace {

int seconds_to_ms(int32_t seconds) {
  if (seconds <= 0) return 0;
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// Waits with a zero limit, as the loops do on a non-blocking socket.
int poll_once(plat::Socket s, bool write) {
  plat::Ready ready{!write, write, false};
  return plat::select_one(s, &ready, 0);
}

// With a limit, no wait for the next bytes lasts longer than limit_ms.
int32_t read_loop(plat::Socket s, unsigned char *buffer, int32_t n, int limit_ms) {
  int32_t done = 0;
  while (done < n) {
    if (limit_ms > 0) {
      plat::Ready ready{true, false, false};
      int w = plat::select_one(s, &ready, limit_ms);
      if (w == 0) return PTEL_READ_TIMED_OUT;
      if (w < 0) return -1;
    }
    long r = plat::recv_bytes(s, buffer + done, static_cast<std::size_t>(n - done));
    if (r < 0) {
      if (plat::socket_error() == plat::sock_would_block) {
        poll_once(s, false);
        continue;
      }
      return -1;
    }
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

}  // namespace

int crypt_load_key() {
  pTel_conn &c = pT_current();
  const char *text = CmnGetEnv("PTEL_TRAFFIC_KEY");
  if (!text || !*text) {
    ptel::default_traffic_key(c.key);
    return 0;
  }
  if (!ptel::parse_traffic_key(text, c.key)) {
    errno = PTE_CONFIG;
    return -1;
  }
  return 0;
}

void crypt_init() {
  ptel::rc4_init(pT_state().cipher, pT_current().key);
}

void crypt_apply(unsigned char *buffer, int32_t n) {
  if (n <= 0) return;
  ptel::rc4_apply(pT_state().cipher, buffer, static_cast<std::size_t>(n));
}

int32_t readn(plat::Socket s, int rekey, void *buffer, int32_t n) { return readn_within(s, rekey, buffer, n, 0); }

int32_t readn_data(plat::Socket s, int decipher, void *buffer, int32_t n) {
  return readn_data_within(s, decipher, buffer, n, 0);
}

int32_t readn_within(plat::Socket s, int rekey, void *buffer, int32_t n, int32_t seconds) {
  if (rekey) crypt_init();
  if (n <= 0) return 0;
  return read_loop(s, static_cast<unsigned char *>(buffer), n, seconds_to_ms(seconds));
}

int32_t readn_data_within(plat::Socket s, int decipher, void *buffer, int32_t n, int32_t seconds) {
  if (n <= 0) return 0;
  int32_t got = read_loop(s, static_cast<unsigned char *>(buffer), n, seconds_to_ms(seconds));
  if (got > 0 && decipher) crypt_apply(static_cast<unsigned char *>(buffer), got);
  return got;
}

int32_t recv_some_within(plat::Socket s, void *buffer, int32_t n, int32_t seconds) {
  const plat::RecvPart part{buffer, static_cast<std::size_t>(n)};
  return recv_parts_within(s, &part, 1, seconds);
}

int32_t recv_parts_within(plat::Socket s, const plat::RecvPart *parts, std::size_t count, int32_t seconds) {
  const int limit_ms = seconds_to_ms(seconds);
  for (;;) {
    if (limit_ms > 0) {
      plat::Ready ready{true, false, false};
      int w = plat::select_one(s, &ready, limit_ms);
      if (w == 0) return PTEL_READ_TIMED_OUT;
      if (w < 0) return -1;
    }
    long r = plat::recv_parts(s, parts, count);
    if (r >= 0) return static_cast<int32_t>(r);
    if (plat::socket_error() != plat::sock_would_block) return -1;
    poll_once(s, false);
  }
}

int32_t recv_some_after_wait(plat::Socket s, void *buffer, int32_t n, int32_t seconds, plat::ReceiveState *limit) {
  long r = plat::recv_within(s, buffer, static_cast<std::size_t>(n), seconds_to_ms(seconds), limit);
  return r == plat::recv_timed_out ? PTEL_READ_TIMED_OUT : static_cast<int32_t>(r);
}

int32_t writen(plat::Socket s, int encipher, void *buffer, int32_t n, int32_t skip) {
  unsigned char *bytes = static_cast<unsigned char *>(buffer);
  if (skip < 0) skip = 0;
  if (encipher) {
    crypt_init();
    crypt_apply(bytes + skip, n - skip);
  }
  if (n <= 0) return 0;
  int32_t done = 0;
  while (done < n) {
    long r = plat::send_bytes(s, bytes + done, static_cast<std::size_t>(n - done));
    if (r < 0) {
      if (plat::socket_error() == plat::sock_would_block && poll_once(s, true) != -1) continue;
      return static_cast<int32_t>(r);
    }
    done += static_cast<int32_t>(r);
  }
  return n;
}

int wait_readable(plat::Socket s, int32_t seconds) {
  plat::Ready ready{true, false, false};
  return plat::select_one(s, &ready, seconds < 0 ? 0 : seconds_to_ms(seconds));
}

int connect_timeout(plat::Socket s, uint32_t addr, uint16_t port, int32_t limit) {
  if (limit < 0) return -1;
  if (limit == 0) return plat::connect_ipv4(s, addr, port);
  if (plat::set_nonblocking(s, true) != 0) return -1;
  int result = 0;
  if (plat::connect_ipv4(s, addr, port) != 0) {
    int err = plat::socket_error();
    if (err == plat::sock_would_block || err == plat::sock_in_progress) {
      plat::Ready ready{true, true, true};
      int r = plat::select_one(s, &ready, seconds_to_ms(limit));
      // A refused connect shows as ready on POSIX; only its pending error
      // tells it from a completed one.
      if (r > 0 && !ready.except && plat::pending_error(s) == 0) {
        result = 0;
      } else {
        plat::set_socket_error(plat::sock_timed_out);
        result = -1;
      }
    } else {
      result = -1;
    }
  }
  int err = plat::socket_error();
  if (plat::set_nonblocking(s, false) != 0) return -2;
  plat::set_socket_error(err);
  return result;
}

}  // namespace kiv
