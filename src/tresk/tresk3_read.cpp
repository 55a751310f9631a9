// Bounded reads of tresk3 messages: every wait for the next bytes has its
// own limit, so that a server that stops inside a message cannot hold the
// client longer than the setting.
#include "ptel/pTelIO.h"
#include "tresk/tresk3.h"

int32_t tresk3_read_bounded(tresk3_conn &c, bool header, void *buffer, int32_t n, int seconds) {
  if (seconds < 0)
    return header ? readn(c.sock, c.cipher, buffer, n) : readn_data(c.sock, c.cipher, buffer, n);
  if (header && c.cipher) crypt_init();
  unsigned char *bytes = static_cast<unsigned char *>(buffer);
  int32_t done = 0;
  while (done < n) {
    int ready = wait_readable(c.sock, seconds);
    if (ready == 0) return TRESK3_READ_TIMED_OUT;
    if (ready < 0) return -1;
    long r = plat::recv_bytes(c.sock, bytes + done, static_cast<std::size_t>(n - done));
    if (r < 0 && plat::socket_error() == plat::sock_would_block) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    if (!header && c.cipher) crypt_apply(bytes + done, static_cast<int32_t>(r));
    done += static_cast<int32_t>(r);
  }
  return done;
}

int tresk3_read_part(tresk3_conn &c, bool header, void *buffer, int32_t n, int seconds) {
  int32_t got = tresk3_read_bounded(c, header, buffer, n, seconds);
  if (got == TRESK3_READ_TIMED_OUT) return TRESK3_E_TIMEOUT;
  return got == n ? 0 : TRESK3_E_READ;
}
