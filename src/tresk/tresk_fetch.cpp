// The file fetch over pTel pipes, and its hand-over to tresk3.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "common/settings.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "tresk/tresk_fetch.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk_settings.h"
#include "tresk/tresk_wire.h"

namespace kiv {

namespace {

// The working storage of one fetch, on its caller's stack: fetches of
// several threads run at once.
struct FetchWork {
  char request_pipe[TRESK_PIPE_FIELD];
  char answer_pipe[TRESK_PIPE_FIELD];
  char data_pipe[TRESK_PIPE_FIELD];
  char suffix[12];
  uint8_t request[TRESK_GET_REQUEST_SIZE];
  uint8_t answer[TRESK_BLOCK_ANSWER_SIZE];
  int32_t answer_fd;
  char chunk[TRESK_CHUNK];
  // Bytes per read of the data pipe, and where a read that may not fit the
  // rest of the block goes (chunk, or a block of that size for larger reads).
  int32_t read_size;
  kiv::unique_block<char> bounce;
};

// Answer time-out when the answer time-out setting is not a number.
constexpr int32_t kFallbackTimeout = 30;

bool build_name(char (&out)[TRESK_PIPE_FIELD], const char *format, const char *system,
                const char *suffix = "") {
  int n = std::snprintf(out, sizeof out, format, system, suffix);
  return n > 0 && std::size_t(n) < sizeof out;
}

// Step failed: errno holds its code, or `otherwise` when the step left none.
// The pipes are left to the server when the client dropped the connection:
// a pipe operation now would connect anew from the client configuration.
int fail_step(pTel_conn &c, const FetchWork &w, int otherwise) {
  if (errno == 0) errno = otherwise;
  int code = errno;
  if (pT_is_connected(c)) {
    if (code != PTE_SRV_PIPE_EXISTS) pT_delete(c, w.data_pipe);
    pT_delete(c, w.answer_pipe);
  }
  errno = code;
  return -1;
}

int fail_with(pTel_conn &c, const FetchWork &w, int code) {
  errno = code;
  return fail_step(c, w, code);
}

// Takes one block answer's size: the block is obtained on the first answer
// and resized when a later one announces another size; never beyond the cap.
bool take_size(uint32_t size, uint32_t offset, int64_t cap, char **memory, int32_t *length) {
  if (int64_t(size) == *length) return true;
  if (cap >= 0 && int64_t(size) > cap) {
    errno = PTE_TOO_LARGE;
    return false;
  }
  if (size > uint32_t(INT32_MAX)) {
    errno = PTE_MEMORY;
    return false;
  }
  if (size < offset) {  // the bytes already received no longer fit
    errno = PTE_READ;
    return false;
  }
  void *block = *length < 0 ? kiv_malloc(size) : kiv_realloc(*memory, size);
  if (!block) {
    errno = PTE_MEMORY;
    return false;
  }
  *memory = static_cast<char *>(block);
  *length = static_cast<int32_t>(size);
  return true;
}

// Where a read that may not fit the rest of the block goes.
char *bounce_of(FetchWork &w) {
  if (w.read_size <= TRESK_CHUNK) return w.chunk;
  if (!w.bounce) w.bounce.reset(static_cast<char *>(kiv_malloc(std::size_t(w.read_size))));
  return w.bounce.get();
}

// Reads the data pipe of one block until its first empty answer, or, in the
// last block, until the file is whole: the server puts a block's bytes into
// the pipe before its answer, so nothing more can come. Reads go straight
// into the block while a whole one fits; nearer the end they pass through a
// bounce buffer so that bytes beyond the file size are refused.
bool read_block(pTel_conn &c, FetchWork &w, int32_t fd, char *memory, int32_t length, bool last, uint32_t *offset) {
  for (;;) {
    if (last && *offset == uint32_t(length)) return true;
    int64_t room = int64_t(length) - *offset;
    char *target = room >= w.read_size ? memory + *offset : bounce_of(w);
    if (!target) {
      errno = PTE_MEMORY;
      return false;
    }
    int32_t n = pT_read(c, fd, target, w.read_size);
    if (n < 0) return false;
    if (n == 0) return true;
    if (n > room) {
      errno = PTE_READ;
      return false;
    }
    if (target != memory + *offset) std::memcpy(memory + *offset, target, std::size_t(n));
    *offset += uint32_t(n);
  }
}

// Opens the registration pipe once and asks where it points; the registration
// becomes known as absent or present. 0, or the failure with errno set.
int learn_registration(tresk_session &s, const char *system) {
  char name[TRESK_PIPE_FIELD];
  if (!build_name(name, "TRESK3_%s", system)) {
    s.learned.registration = tresk_learned::absent;
    return 0;
  }
  const int32_t fd = pT_open(s.ptel, name);
  if (fd < 1) {
    // An open whose answer came too late keeps its time-out.
    if (!pT_is_connected(s.ptel)) return -1;
    s.learned.registration = tresk_learned::absent;
    return 0;
  }
  // The pTel client has started the sockets already.
  tresk3_global.started = TRESK3_MARKER;
  char info[256];
  int32_t n = pT_getinfo(s.ptel, fd, info);
  if (n < 0) return n;
  if (n > 255) n = 255;
  info[n] = '\0';
  char *colon = static_cast<char *>(std::memchr(info, ':', std::size_t(n)));
  int32_t port = 0;
  if (!colon || !tresk_parse_int(colon + 1, &port) || port < 1 || port > 65535 ||
      std::size_t(colon - info) >= sizeof s.learned.tresk3_host) {
    errno = PTE_CONFIG;
    return -1;
  }
  *colon = '\0';
  std::memcpy(s.learned.tresk3_host, info, std::size_t(colon - info) + 1);
  s.learned.tresk3_port = port;
  s.learned.registration = tresk_learned::present;
  return 0;
}

}  // namespace

int32_t tresk_block_size(const char *setting) {
  int32_t size = TRESK_DEFAULT_BLOCK_SIZE;
  if (setting && !tresk_parse_int(setting, &size)) size = 0;
  if (size <= 0) return size;
  int64_t rounded = (int64_t(size) + TRESK_CHUNK - 1) / TRESK_CHUNK * TRESK_CHUNK;
  return rounded > INT32_MAX ? INT32_MAX / TRESK_CHUNK * TRESK_CHUNK : int32_t(rounded);
}

int32_t tresk_read_size(const char *setting) {
  int32_t size = 0;
  if (!setting || !tresk_parse_int(setting, &size) || size < 1) return TRESK_CHUNK;
  return size;
}

int32_t tresk_answer_timeout(const char *setting, int32_t block_size) {
  if (!setting) return (3 + block_size / 100000) * 10;
  int32_t seconds = kFallbackTimeout;
  return tresk_parse_int(setting, &seconds) ? seconds : kFallbackTimeout;
}

void tresk_client_suffix(int32_t number, uint32_t pid, char *out) {
  if (number >= 1)
    std::snprintf(out, 12, "%06d", int(number % 1000000));
  else
    std::snprintf(out, 12, "%u", unsigned(pid));
}

namespace {

// The fetch over pipes, after the look-up found no tresk3 registration.
int fetch_over_pipes(tresk_session &s, const char *system, const char *remote, char **memory, int32_t *length) {
  pTel_conn &c = s.ptel;
  tresk_learned &learned = s.learned;
  FetchWork w{};
  if (!learned.number_asked) {
    learned.number = pT_getnumber(c);
    // Without a number the process id serves, but not when its answer came
    // too late: the connection is gone then, and errno says so.
    if (!pT_is_connected(c)) return -1;
    learned.number_asked = true;
  }
  tresk_client_suffix(learned.number, plat::process_id(), w.suffix);
  if (!build_name(w.request_pipe, "TRESK_%s", system) ||
      !build_name(w.answer_pipe, "TRESK_%s_AN_%s", system, w.suffix) ||
      !build_name(w.data_pipe, "TRESK_%s_GE_%s", system, w.suffix)) {
    errno = PTE_PIPENAME;
    return -1;
  }

  errno = 0;
  if (pT_create(c, w.answer_pipe) != 0) return fail_step(c, w, PTE_READ);
  w.answer_fd = pT_open(c, w.answer_pipe);
  if (w.answer_fd <= 0) return fail_step(c, w, PTE_READ);
  const int32_t block_size = tresk_block_size(CmnGetEnv("TRESK_BLOCK_SIZE"));
  const int64_t cap = tresk_max_file_bytes(CmnGetEnv("KIV_MAX_FILE_BYTES"));
  w.read_size = tresk_read_size(CmnGetEnv("TRESK_READ_SIZE"));
  tresk_encode_get_request(remote, w.data_pipe, w.answer_pipe, 0, 0, w.request);
  // The request pipe is the server's and is never closed: a descriptor
  // opened on this connection serves every later fetch on it.
  if (learned.request_fd < 1 || learned.request_serial != c.serial) {
    learned.request_fd = pT_open(c, w.request_pipe);
    if (learned.request_fd <= 0) return fail_step(c, w, PTE_READ);
    learned.request_serial = c.serial;
  }
  const int32_t request_fd = learned.request_fd;
  const int32_t answer_timeout = tresk_answer_timeout(CmnGetEnv("TRESK_TIMEOUT"), block_size);

  uint32_t offset = 0;
  for (;;) {
    tresk_set_request_position(w.request, uint32_t(block_size), offset);
    errno = 0;
    if (pT_write(c, request_fd, w.request, TRESK_GET_REQUEST_SIZE) != int32_t(TRESK_GET_REQUEST_SIZE))
      return fail_step(c, w, PTE_WRITE);
    // One read the server holds until the block answer is in the pipe, in
    // place of a wait and a read of it.
    errno = 0;
    const int32_t got = pT_read_held(c, w.answer_fd, w.answer, TRESK_BLOCK_ANSWER_SIZE, answer_timeout);
    if (got == 8) return fail_with(c, w, PTE_TRESK_OLD_SERVER_280);
    // Nothing in time is a time-out; an answer of another size is none.
    if (got != int32_t(TRESK_BLOCK_ANSWER_SIZE)) return fail_step(c, w, got == 0 ? PTE_TIMEOUT : PTE_READ);

    const tresk_block_answer a = tresk_decode_block_answer(w.answer);
    errno = int(a.status);
    if (a.status != 0) return fail_step(c, w, PTE_READ);
    if (!take_size(a.size, offset, cap, memory, length)) return fail_step(c, w, PTE_MEMORY);

    errno = 0;
    const int32_t data_fd = pT_open(c, w.data_pipe);
    if (data_fd <= 0) return fail_step(c, w, PTE_READ);
    if (pT_settimeout(c, uint32_t(data_fd), 0) != 0) return fail_step(c, w, PTE_INVALID_DESCRIPTOR);
    const uint32_t before = offset;
    if (!read_block(c, w, data_fd, *memory, *length, a.more == 0, &offset)) return fail_step(c, w, PTE_READ);
    errno = 0;
    if (pT_close(c, data_fd) != 0 || pT_delete(c, w.data_pipe) != 0) return fail_step(c, w, PTE_READ);

    if (a.more == 0) {
      // A last block that leaves the file short is a failed fetch.
      if (offset != uint32_t(*length)) return fail_with(c, w, PTE_READ);
      // An answer pipe left behind would collide with the next fetch's of
      // the same number: that one asks for a new number.
      if (pT_delete(c, w.answer_pipe) != 0) learned.number_asked = false;
      return 0;
    }
    // More announced but nothing brought: asking again would loop forever.
    if (offset == before) return fail_with(c, w, PTE_READ);
  }
}

}  // namespace

int tresk_getmem(tresk_session &s, const char *system, const char *remote, char **memory, int32_t *length,
                 const tresk_arrival *arrival) {
  *length = -1;
  *memory = nullptr;
  if (std::strlen(remote) >= TRESK_REMOTE_FIELD) {
    errno = PTE_ARGUMENTS;
    return -1;
  }
  int r = tresk3_registered(s, system);
  if (r == 1) r = tresk_get_via3(s, remote, memory, length, arrival);
  else if (r == 0) r = fetch_over_pipes(s, system, remote, memory, length);
  // What a fetch that failed had learned may be what failed it.
  if (r != 0) s.learned = tresk_learned{};
  return r;
}

int tresk3_registered(tresk_session &s, const char *system) {
  if (s.tresk3.state == TRESK3_MARKER) return 1;
  if (s.learned.registration == tresk_learned::unknown) {
    int r = learn_registration(s, system);
    if (r != 0) return r;
  }
  return s.learned.registration == tresk_learned::present ? 1 : 0;
}

int tresk_get_via3(tresk_session &s, const char *remote, char **memory, int32_t *length,
                   const tresk_arrival *arrival) {
  tresk3_conn &c = s.tresk3;
  const bool reused = c.state == TRESK3_MARKER;
  if (!reused) {
    const char *host = s.learned.tresk3_host[0] ? s.learned.tresk3_host : s.ptel.node;
    if (tresk3_connect(c, host, s.learned.tresk3_port, s.ptel.key) != 0) {
      errno = tresk_map3(c.last_error);
      return -1;
    }
  }
  int r = tresk3_get(c, remote, TRESK3_MODE_DEFAULT, memory, length, arrival);
  // A server that closes or refuses a second get on one connection is asked
  // again on a fresh one, as long as nothing of the file has come.
  if (r != 0 && reused && *length < 0 && r != TRESK3_S_NO_FILE) {
    tresk3_disconnect(c);
    return tresk_get_via3(s, remote, memory, length, arrival);
  }
  if (r != 0 || !s.keep_tresk3) tresk3_disconnect(c);
  if (r != 0) {
    errno = tresk_map3(r == -1 ? c.last_error : r);
    return -1;
  }
  return 0;
}

int tresk_getmem(const char *system, const char *remote, char **memory, int32_t *length,
                 const tresk_arrival *arrival) {
  *length = -1;
  *memory = nullptr;
  // The slot is connected when the fetch needs it: not for a name it
  // refuses, nor for a tresk3 connection of the thread's that is up. Each
  // such fetch stands alone: it learns nothing for the next one, and its
  // tresk3 connection lives for the fetch.
  tresk_learned learned;
  tresk_session s{pT_current(), tresk3_current(), learned, false};
  if (std::strlen(remote) < TRESK_REMOTE_FIELD && s.tresk3.state != TRESK3_MARKER && !pT_slot_connected()) return -1;
  return tresk_getmem(s, system, remote, memory, length, arrival);
}

}  // namespace kiv
