// The pTel client's per-thread state: two connection slots, the log time
// stamp, the message buffer of pT_strerror and the traffic cipher.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ptel/ptel_cipher.h"

constexpr uint32_t PTEL_MARKER = 200963;  // 0x31103: connected / started
constexpr int32_t PTEL_ATOM_UNIT = 1452;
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
};

struct pTel_state {
  int32_t slot;
  pTel_conn conn[2];
  char stamp[20];
  char message[512];
  ptel::Rc4 cipher;
  uint8_t key[ptel::traffic_key_size];

  pTel_state();
  ~pTel_state();
  pTel_state(const pTel_state &) = delete;
  pTel_state &operator=(const pTel_state &) = delete;
};

// The calling thread's state, created on first use.
pTel_state &pT_state();
inline pTel_conn &pT_current() {
  pTel_state &st = pT_state();
  return st.conn[st.slot];
}
inline bool pT_is_connected(const pTel_conn &c) { return c.connected == PTEL_MARKER; }

// A pipe's time-out in seconds: its own entry, or the record default when the
// entry is unset or the descriptor has none.
int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor);
