#include "ptel/ptel_state.h"

#include <cstring>

#include "common/kivalloc.h"

pTel_state::pTel_state() : slot(0), stamp{}, message{}, cipher{}, key{} {
  for (pTel_conn &c : conn) {
    std::memset(&c, 0, sizeof c);
    c.atom_size = PTEL_ATOM_UNIT;
    c.sock = plat::invalid_socket;
    c.default_timeout = -1;
    for (int32_t &t : c.timeouts) t = PTEL_TIMEOUT_UNSET;
  }
  ptel::default_traffic_key(key);
}

// A thread that ends leaves no memory or socket behind.
pTel_state::~pTel_state() {
  for (pTel_conn &c : conn) {
    if (pT_is_connected(c)) {
      plat::shutdown_socket(c.sock);
      plat::close_socket(c.sock);
    }
    kiv_free(c.atom);
  }
}

pTel_state &pT_state() {
  thread_local pTel_state state;
  return state;
}

int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor) {
  if (descriptor >= 0 && static_cast<uint32_t>(descriptor) < PTEL_TIMEOUT_SLOTS &&
      c.timeouts[descriptor] != PTEL_TIMEOUT_UNSET)
    return c.timeouts[descriptor];
  return c.default_timeout;
}
