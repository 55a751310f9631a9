#include "ptel/ptel_state.h"

#include <cstring>

#include "common/alloc.h"
#include "platform/per_thread.h"

namespace kiv {

void pT_conn_init(pTel_conn &c) {
  std::memset(&c, 0, sizeof c);
  c.atom_size = PTEL_ATOM_UNIT;
  c.sock = plat::invalid_socket;
  c.default_timeout = -1;
  for (int32_t &t : c.timeouts) t = PTEL_TIMEOUT_UNSET;
  ptel::default_traffic_key(c.key);
}

void pT_conn_release(pTel_conn &c) {
  if (pT_is_connected(c)) {
    plat::shutdown_socket(c.sock);
    plat::close_socket(c.sock);
  }
  c.connected = 0;
  c.sock = plat::invalid_socket;
  c.rx_begin = c.rx_end = 0;
  kiv_free(c.atom);
  c.atom = nullptr;
}

pTel_state::pTel_state() : slot(0), lent{}, stamp{}, message{}, cipher{} {
  for (pTel_conn &c : conn) pT_conn_init(c);
}

// A thread that ends leaves no memory or socket behind; lent records belong
// to their handles.
pTel_state::~pTel_state() {
  for (pTel_conn &c : conn) pT_conn_release(c);
}

pT_lend::pT_lend(pTel_conn &c) {
  pTel_state &st = pT_state();
  slot_ = st.slot;
  previous_ = st.lent[0];
  st.lent[0] = &c;
  st.slot = 0;
}

pT_lend::~pT_lend() {
  pTel_state &st = pT_state();
  st.lent[0] = previous_;
  st.slot = slot_;
}

pTel_state &pT_state() { return plat::per_thread<pTel_state>(); }

int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor) {
  if (descriptor >= 0 && static_cast<uint32_t>(descriptor) < PTEL_TIMEOUT_SLOTS &&
      c.timeouts[descriptor] != PTEL_TIMEOUT_UNSET)
    return c.timeouts[descriptor];
  return c.default_timeout;
}

}  // namespace kiv
