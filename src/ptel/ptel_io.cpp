#include "ptel/ptel_io.h"

#include <climits>

#include "common/settings.h"

namespace kiv {

namespace ptel {

bool load_traffic_key(uint8_t key[traffic_key_size]) {
  const char *text = CmnGetEnv("PTEL_TRAFFIC_KEY");
  if (!text || !*text) {
    default_traffic_key(key);
    return true;
  }
  return parse_traffic_key(text, key);
}

int limit_ms(int32_t seconds) {
  if (seconds <= 0) return -1;
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

int32_t readn(plat::Socket s, void *buffer, int32_t n, int limit_ms, plat::ReceiveState *state) {
  auto *bytes = static_cast<uint8_t *>(buffer);
  int32_t done = 0;
  while (done < n) {
    long r = plat::recv_within(s, bytes + done, static_cast<std::size_t>(n - done), limit_ms, state);
    if (r == plat::recv_timed_out) return read_timed_out;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t writen(plat::Socket s, const uint8_t *key, void *buffer, int32_t n, int32_t skip) {
  auto *bytes = static_cast<uint8_t *>(buffer);
  if (skip < 0) skip = 0;
  if (key && n > skip) rc4_message(key, bytes + skip, static_cast<std::size_t>(n - skip));
  if (n <= 0) return 0;
  int32_t done = 0;
  while (done < n) {
    long r = plat::send_bytes(s, bytes + done, static_cast<std::size_t>(n - done));
    if (r < 0) {
      plat::Ready ready{false, true, false};
      if (plat::socket_error() == plat::sock_would_block && plat::select_one(s, &ready, 0) != -1) continue;
      return static_cast<int32_t>(r);
    }
    done += static_cast<int32_t>(r);
  }
  return n;
}

}  // namespace ptel

}  // namespace kiv
