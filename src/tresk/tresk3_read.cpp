// Bounded reads of tresk3 messages: every wait for the next bytes has its
// own limit, so that a server that stops inside a message cannot hold the
// client longer than the setting.
#include "ptel/ptel_io.h"
#include "tresk/tresk3_client.h"

namespace kiv {

int tresk3_read_part(tresk3_conn &c, bool header, void *buffer, int32_t n, int seconds) {
  const int32_t got = ptel::readn(c.sock, buffer, n, ptel::limit_ms(seconds), &c.receive);
  if (got == ptel::read_timed_out) return TRESK3_E_TIMEOUT;
  if (got != n) return TRESK3_E_READ;
  if (c.cipher) {
    if (header)
      ptel::rc4_init(c.stream, c.key);
    else
      ptel::rc4_apply(c.stream, static_cast<uint8_t *>(buffer), static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace kiv
