#include "ptel/ptel_state.h"

#include "common/alloc.h"
#include "platform/per_thread.h"

namespace kiv {

pTel_conn::pTel_conn() noexcept {
  for (int32_t &t : timeouts) t = PTEL_TIMEOUT_UNSET;
  ptel::default_traffic_key(key);
}

void pT_conn_release(pTel_conn &c) {
  if (pT_is_connected(c)) {
    plat::shutdown_socket(c.sock);
    plat::close_socket(c.sock);
  }
  c.connected = 0;
  c.sock = plat::invalid_socket;
  c.reader.clear();
  kiv_free(c.atom);
  c.atom = nullptr;
}

// A thread that ends leaves no memory or socket behind.
pTel_state::~pTel_state() {
  for (pTel_conn &c : conn) pT_conn_release(c);
}

pTel_state &pT_state() { return plat::per_thread<pTel_state>(); }

int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor) {
  if (descriptor >= 0 && static_cast<uint32_t>(descriptor) < PTEL_TIMEOUT_SLOTS &&
      c.timeouts[descriptor] != PTEL_TIMEOUT_UNSET)
    return c.timeouts[descriptor];
  return c.default_timeout;
}

}  // namespace kiv
