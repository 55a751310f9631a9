// A pTel connection, and the client's per-thread state: two connection
// slots, the log time stamp and the message buffer of pT_strerror. A
// connection keeps everything its exchanges need (socket, key, the answer
// reader with its keystream), so that it works the same on any thread; the
// slots are the calling thread's own connections, which the functions named
// without a connection use.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ptel/ptel_cipher.h"
#include "ptel/ptel_reader.h"

namespace kiv {

constexpr uint32_t PTEL_MARKER = 200963;  // 0x31103: connected / started
constexpr int32_t PTEL_ATOM_UNIT = 1452;
constexpr int32_t PTEL_TIMEOUT_UNSET = -999;
constexpr int PTEL_NAME_MAX = 79;       // node and port texts
constexpr int PTEL_LOG_NAME_MAX = 255;  // PTEL_LOG_FILE
// Descriptors 0 to 1000 have a time-out entry: pT_settimeout accepts 1000.
constexpr uint32_t PTEL_TIMEOUT_SLOTS = 1001;

struct pTel_conn {
  int32_t cipher = 0;  // 1: payloads are enciphered
  char node[PTEL_NAME_MAX + 1] = {};
  char port[PTEL_NAME_MAX + 1] = {};
  unsigned char *atom = nullptr;
  int32_t atom_size = PTEL_ATOM_UNIT;
  plat::Socket sock = plat::invalid_socket;
  int32_t default_timeout = -1;  // seconds; negative: no limit
  uint32_t connected = 0;        // PTEL_MARKER while connected
  uint64_t serial = 0;           // tells this connection from every other one of the process
  uint32_t addr = 0;             // network byte order
  uint16_t port_net = 0;         // network byte order
  int32_t timeouts[PTEL_TIMEOUT_SLOTS];
  int32_t last_errno = 0;  // saved after every socket transfer
  // PTEL_ANSWER_TIMEOUT at the last connect: seconds any wait for more bytes
  // of an answer may last; 0: no limit.
  int32_t answer_timeout = 0;
  // The traffic key loaded at the last connect.
  uint8_t key[ptel::traffic_key_size] = {};
  // Received bytes not yet taken: an answer's header and data come in one
  // receive, and whatever a peer sent past that answer waits here.
  ptel::AnswerReader reader;
  // What the receives keep of the socket (plat::recv_within).
  plat::ReceiveState rx_state{};

  pTel_conn() noexcept;
};

struct pTel_state {
  int32_t slot = 0;
  pTel_conn conn[2];
  char stamp[20] = {};
  char message[512] = {};

  pTel_state() = default;
  ~pTel_state();
  pTel_state(const pTel_state &) = delete;
  pTel_state &operator=(const pTel_state &) = delete;
};

// The calling thread's state, created on first use.
pTel_state &pT_state();
// The calling thread's current slot.
inline pTel_conn &pT_current() {
  pTel_state &st = pT_state();
  return st.conn[st.slot];
}
inline bool pT_is_connected(const pTel_conn &c) { return c.connected == PTEL_MARKER; }

// Closes a connected record's socket and releases its atom.
void pT_conn_release(pTel_conn &c);

// A pipe's time-out in seconds: its own entry, or the record default when the
// entry is unset or the descriptor has none.
int32_t pT_pipe_timeout(const pTel_conn &c, int32_t descriptor);

}  // namespace kiv
