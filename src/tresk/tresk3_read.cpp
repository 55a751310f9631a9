// Bounded reads of tresk3 messages: every wait for the next bytes has its
// own limit, so that a server that stops inside a message cannot hold the
// client longer than the setting.
#include "ptel/ptel_io.h"
#include "tresk/tresk3_client.h"

namespace kiv {

int tresk3_read_part(tresk3_conn &c, bool header, void *buffer, int32_t n, int seconds) {
  const int32_t got = header ? readn_within(c.sock, c.cipher, buffer, n, seconds)
                             : readn_data_within(c.sock, c.cipher, buffer, n, seconds);
  if (got == PTEL_READ_TIMED_OUT) return TRESK3_E_TIMEOUT;
  return got == n ? 0 : TRESK3_E_READ;
}

}  // namespace kiv
