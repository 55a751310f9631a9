// File fetch from the TAMBRIX server: over pTel pipes, or handed to the
// tresk3 client when a tresk3 server has registered for the system.
// Errors: -1 with the code in the calling thread's errno (texts: pT_strerror).
#pragma once

#include <cstdint>

namespace kiv {

// Block size and answer time-out defaults of the pipe fetch.
constexpr int TRESK_DEFAULT_BLOCK_SIZE = 50000;
constexpr int TRESK_CHUNK = 1452;

// Told, in order, that the block's bytes [0, end) have arrived for good, so
// that the caller can work on them while they are in cache; it may change
// them in place. Not every transfer tells, nor of every byte: what it was
// not told of is the caller's to take up once the fetch is done.
struct tresk_arrival {
  void (*arrived)(void *context, char *block, int32_t end);
  void *context;
};

struct pTel_conn;
struct tresk3_conn;

// What the fetches of one session learn of their server and keep for the
// next ones, so as not to ask it again: whether a tresk3 server registered
// for the system and where it listens, the client number that names the
// fetch's pipes, and the request pipe's descriptor on the pTel connection it
// was opened on. A failed fetch forgets all of it.
struct tresk_learned {
  enum Registration : int { unknown, absent, present };
  int registration = unknown;
  char tresk3_host[80] = {};  // empty: the pTel connection's node
  int32_t tresk3_port = 0;
  bool number_asked = false;
  int32_t number = 0;
  int32_t request_fd = 0;
  uint64_t request_serial = 0;  // pTel_conn::serial of the connection it belongs to
};

// What a fetch works with: the pTel connection it asks, the tresk3
// connection a fetch is handed to, what earlier fetches learned, and
// whether the tresk3 connection stays up for the next fetch (a handle's) or
// lives for one fetch.
struct tresk_session {
  pTel_conn &ptel;
  tresk3_conn &tresk3;
  tresk_learned &learned;
  bool keep_tresk3;
};

// Fetches the whole file into a kiv_malloc block. *length is -1 until the
// block exists; the block belongs to the caller as soon as *memory is set,
// also when the fetch fails afterwards.
int tresk_getmem(tresk_session &s, const char *system, const char *remote, char **memory, int32_t *length,
                 const tresk_arrival *arrival = nullptr);
// The same on the calling thread's current pTel slot (connected from the
// client configuration file when it is not) and tresk3 record.
int tresk_getmem(const char *system, const char *remote, char **memory, int32_t *length,
                 const tresk_arrival *arrival = nullptr);

// 1 when the fetch for this system is to go to tresk3, 0 when not, or the
// negative result of the look-up (the registration pipe opened once, and its
// text asked) when it failed, with errno set.
int tresk3_registered(tresk_session &s, const char *system);

// The fetch over tresk3, to where the registration points: 0, or -1 with
// errno.
int tresk_get_via3(tresk_session &s, const char *remote, char **memory, int32_t *length,
                   const tresk_arrival *arrival = nullptr);

// Bytes per read of the data pipe: TRESK_READ_SIZE, a positive number;
// TRESK_CHUNK otherwise.
int32_t tresk_read_size(const char *setting);

// Setting rules of the pipe fetch, applied to the raw texts of
// TRESK_BLOCK_SIZE and TRESK_TIMEOUT (null when unset).
int32_t tresk_block_size(const char *setting);
int32_t tresk_answer_timeout(const char *setting, int32_t block_size);
// Client suffix of the pipe names from the server's number (or the process
// id when the number is below 1); out holds at least 12 bytes.
void tresk_client_suffix(int32_t number, uint32_t pid, char *out);

}  // namespace kiv
