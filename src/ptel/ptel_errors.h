// Error codes of the pTel network client and its peers, and their texts.
// The network layers return -1 and leave one of these codes in errno.
#pragma once

#include <cstdint>

namespace kiv {

enum pTelError : int {
  // set by the client
  PTE_SOCKET = 1011,
  PTE_CONNECT = 1012,
  PTE_PIPENAME = 1013,
  PTE_MEMORY = 1014,
  PTE_WRITE = 1015,
  PTE_READ = 1016,
  PTE_DESCRIPTOR = 1017,
  PTE_ARGUMENTS = 1018,
  PTE_NO_CONFIG = 1020,
  PTE_CONFIG = 1021,
  PTE_INTERRUPTED = 1023,
  PTE_NOT_CONNECTED = 1029,
  PTE_INVALID_DESCRIPTOR = 1031,
  PTE_NO_HOST = 1033,
  PTE_ABORT = 1034,
  PTE_TIMEOUT = 1037,
  PTE_TOO_LARGE = 1038,  // a remote file beyond KIV_MAX_FILE_BYTES
  // sent by the pTel server
  PTE_SRV_NO_PIPE = 1051,
  PTE_SRV_MEMORY = 1052,
  PTE_SRV_QUEUE = 1053,
  PTE_SRV_PIPE_EXISTS = 1054,
  PTE_SRV_OUT_OF_PIPES = 1055,
  PTE_SRV_NAME_TOO_LONG = 1057,
  PTE_SRV_COMMAND = 1058,
  PTE_SRV_OPEN_FILE = 1059,
  // sent by the tresk server
  PTE_TRESK_NO_FILE = 1130,
  PTE_TRESK_OLD_SERVER_280 = 1281,
  PTE_TRESK_UNKNOWN_COMMAND = 1289,
};

// The pTel server's answer to a plain request when it wants enciphered
// traffic (negative as a signed 32-bit number).
constexpr int PTE_SRV_ENCRYPTED = static_cast<int>(0xF32B585Fu);

struct pTel_conn;

// Message text of a code for what happened on connection c (whose node,
// port and last socket error some texts name), or on the calling thread's
// current slot. Formatted texts live in the calling thread's buffer until
// its next call.
const char *pT_strerror(const pTel_conn &c, int code);
const char *pT_strerror(int code);

// tresk3 result code to the code above; -1 when there is none.
int tresk_map3(int code);

}  // namespace kiv
