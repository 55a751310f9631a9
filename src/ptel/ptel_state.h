// The pTel client's per-thread state: two connection slots, the log time
// stamp, the message buffer of pT_strerror and the traffic cipher. A slot
// holds the thread's own record, or for the length of one call a record that
// a configuration handle owns and lends (pT_lend).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ptel/ptel_cipher.h"

namespace kiv {

constexpr uint32_t PTEL_MARKER = 200963;  // 0x31103: connected / started
constexpr int32_t PTEL_ATOM_UNIT = 1452;
constexpr int32_t PTEL_RX_SIZE = 8 + PTEL_ATOM_UNIT;  // an answer header and one piece
constexpr int32_t PTEL_TIMEOUT_UNSET = -999;
constexpr int PTEL_NAME_MAX = 79;       // node and port texts
constexpr int PTEL_LOG_NAME_MAX = 255;  // PTEL_LOG_FILE
// Descriptors 0 to 1000 have a time-out entry: pT_settimeout accepts 1000.
constexpr uint32_t PTEL_TIMEOUT_SLOTS = 1001;

struct pTel_conn {
  int32_t cipher;  // 1: payloads are enciphered
  char node[PTEL_NAME_MAX + 1];
  char port[PTEL_NAME_MAX + 1];
  unsigned char *atom;
  int32_t atom_size;
  plat::Socket sock;
  int32_t default_timeout;  // seconds; negative: no limit
  uint32_t connected;       // PTEL_MARKER while connected
  uint32_t addr;            // network byte order
  uint16_t port_net;        // network byte order
  int32_t timeouts[PTEL_TIMEOUT_SLOTS];
  int32_t last_errno;  // saved after every socket transfer
  // PTEL_ANSWER_TIMEOUT at the last connect: seconds any wait for more bytes
  // of an answer may last; 0: no limit.
  int32_t answer_timeout;
  // The traffic key loaded at the last connect: a connection keeps its key
  // whichever thread uses it.
  uint8_t key[ptel::traffic_key_size];
  // 1 for a handle's record: it is connected by pT_connect only, never from
  // the client configuration file.
  int32_t handle_owned;
  // Received bytes not yet consumed: an answer's header and data come in one
  // receive, and whatever a peer sent past that answer waits here, in clear
  // as received, for the next read.
  uint8_t rx[PTEL_RX_SIZE];
  int32_t rx_begin;
  int32_t rx_end;
  // What the waits before answers keep of the socket (plat::recv_within).
  plat::ReceiveState rx_state;
};

struct pTel_state {
  int32_t slot;
  pTel_conn conn[2];
  pTel_conn *lent[2];  // a handle's record in place of conn[i], or null
  char stamp[20];
  char message[512];
  ptel::Rc4 cipher;

  pTel_state();
  ~pTel_state();
  pTel_state(const pTel_state &) = delete;
  pTel_state &operator=(const pTel_state &) = delete;
};

// The calling thread's state, created on first use.
pTel_state &pT_state();
inline pTel_conn &pT_current() {
  pTel_state &st = pT_state();
  pTel_conn *lent = st.lent[st.slot];
  return lent ? *lent : st.conn[st.slot];
}
inline bool pT_is_connected(const pTel_conn &c) { return c.connected == PTEL_MARKER; }

// A record's initial values: not connected, no atom, the default key.
void pT_conn_init(pTel_conn &c);
// Closes a connected record's socket and releases its atom.
void pT_conn_release(pTel_conn &c);

// While alive, c stands in for the calling thread's slot 0 and slot 0 is the
// current slot; afterwards the thread's slot and its own record are back.
class pT_lend {
 public:
  explicit pT_lend(pTel_conn &c);
  ~pT_lend();
  pT_lend(const pT_lend &) = delete;
  pT_lend &operator=(const pT_lend &) = delete;

 private:
  int32_t slot_;
  pTel_conn *previous_;
};

// A pipe's time-out in seconds: its own entry, or the record default when the
// entry is unset or the descriptor has none.
int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor);

}  // namespace kiv
