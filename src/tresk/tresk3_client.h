// tresk3 client: a TCP connection of its own to a tresk3 server, the hello
// exchange, and the file get (plain or zlib-compressed). Results are the
// client's own codes (TRESK3_E_*) or the server's status codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "ptel/ptel_cipher.h"
#include "tresk/tresk3_wire.h"

namespace kiv {

enum tresk3_code : int {
  TRESK3_E_NOMEM = 3001,
  TRESK3_E_NOSOCKET = 3002,
  TRESK3_E_NOHOST = 3006,
  TRESK3_E_NOCONNECT = 3007,
  TRESK3_E_ABORT = 3009,
  TRESK3_E_READ = 3015,
  TRESK3_E_WRITE = 3016,
  TRESK3_E_LENGTH = 3017,
  TRESK3_E_TIMEOUT = 3018,
  TRESK3_E_TOO_LARGE = 3019,  // the announced length passes KIV_MAX_FILE_BYTES
};

// The server's status for a file it does not have.
constexpr int TRESK3_S_NO_FILE = 3109;

// Compression modes (setting, server default and get argument).
enum tresk3_mode : int {
  TRESK3_MODE_DEFAULT = 0,
  TRESK3_MODE_NONE = 1,
  TRESK3_MODE_SPEED = 2,
  TRESK3_MODE_BEST = 3,
};

constexpr std::size_t TRESK3_NODE_SIZE = 80;
constexpr std::size_t TRESK3_LOG_NAME_SIZE = 256;
constexpr int TRESK3_DEFAULT_TIMEOUT = 60;
constexpr int TRESK3_MIN_TIMEOUT = 5;
constexpr int TRESK3_DEFAULT_ATTEMPTS = 10;

struct tresk3_conn {
  int cipher = 0;  // 1: message bodies are enciphered
  char node[TRESK3_NODE_SIZE] = {};
  int port = 0;
  plat::Socket sock = plat::invalid_socket;
  int state = 0;  // TRESK3_MARKER while connected
  int last_error = -1;
  uint32_t address = 0;   // network order
  uint16_t port_net = 0;  // network order
  int timeout = TRESK3_DEFAULT_TIMEOUT;
  // TRESK3_BLOCK_TIMEOUT: seconds a transfer waits for more bytes of a data
  // block; 0 waits without limit.
  int block_timeout = 0;
  // The hello failed in a way that leaves the stream unusable (no answer in
  // time, a broken or over-long answer): a get then ends at once with the
  // hello's code instead of waiting again.
  bool out_of_step = false;
  int client_compression = 0;
  int server_compression = 0;
  int server_version = 0;
  // The traffic key the connection enciphers with, and the keystream of the
  // message being read.
  uint8_t key[ptel::traffic_key_size] = {};
  ptel::Rc4 stream{};
  // What the receives keep of the socket (plat::recv_within).
  plat::ReceiveState receive{};
};

struct tresk3_state {
  int current = 0;
  tresk3_conn conn[2];
  char time_text[20] = {};
  // The log of this thread's running connect: opened at its start, closed
  // before it returns. Connects of several threads append to the same file.
  int log_enabled = 0;
  std::FILE *log = nullptr;
  char log_name[TRESK3_LOG_NAME_SIZE] = {};
};

// The calling thread's state; a new thread starts from the initial values.
tresk3_state &tresk3_thread_state();
// The calling thread's current record, which the operations named without
// a connection work on.
tresk3_conn &tresk3_current();

// Process-wide: TRESK3_MARKER once sockets are started.
struct tresk3_process {
  std::atomic<int> started{0};
};
extern tresk3_process tresk3_global;

// Reads n bytes of a message, waiting at most seconds (0 or less: no limit)
// for each arrival of bytes: a header re-keys the connection's keystream
// when it enciphers, a body is deciphered. 0 when all came; else 3018 for a
// wait that ran out, 3015 otherwise.
int tresk3_read_part(tresk3_conn &c, bool header, void *buffer, int32_t n, int seconds);

int tresk3_netInit();
// Connects c to node and port and says hello; key: the traffic key an
// enciphering server is answered with. 0, or -1 with the reason in
// c.last_error.
int tresk3_connect(tresk3_conn &c, const char *node, int port, const uint8_t key[ptel::traffic_key_size]);
int tresk3_hello(tresk3_conn &c);
int tresk3_disconnect(tresk3_conn &c);
// TRESK3_COMPRESSION as the client's choice of compression.
void tresk3_defaultCompression(tresk3_conn &c);
// Writes "dd.mm.yyyy hh:mm:ss" into text (at least 20 bytes) and returns it.
char *tresk3_timeString(char *text);

// Fetches remote into a kiv_malloc block. *length is -1 until the block is
// obtained, then the announced length; the block belongs to the caller once
// *memory is set. Returns 0, -1 (sockets cannot be started), a TRESK3_E_*
// code or the server's status.
struct tresk_arrival;
// Tells arrival (when given) of the bytes as they arrive.
int tresk3_get(tresk3_conn &c, const char *remote, int mode, char **memory, int32_t *length,
               const tresk_arrival *arrival = nullptr);

// The same on the calling thread's current record; the connect takes the
// traffic key from PTEL_TRAFFIC_KEY.
int tresk3_connect(const char *node, int port);
int tresk3_hello();
int tresk3_disconnect();
void tresk3_defaultCompression();
int tresk3_get(const char *remote, int mode, char **memory, int32_t *length,
               const tresk_arrival *arrival = nullptr);

// "tresk3 client: ..." / "tresk3 server: ..." text of a result code; codes
// without a text get a per-thread "unknown error" text.
const char *tresk3_strerror(int code);

}  // namespace kiv
