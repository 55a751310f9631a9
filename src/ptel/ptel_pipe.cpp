// The pipe operations: one request, one answer (read and wait poll).
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/alloc.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_log.h"
#include "ptel/ptel_state.h"
#include "ptel/ptel_wire.h"

namespace kiv {

namespace wire = ptel::wire;

namespace {

constexpr int32_t kAnswerWaitSeconds = 5;
constexpr int64_t kFirstDelayUs = 100000;
constexpr int64_t kDelayCapUs = 2000000;

int fail(int code) {
  pT_log_end();
  errno = code;
  return -1;
}

bool interrupted(int32_t result, const pTel_conn &c) {
  return result == -1 && c.last_errno == plat::sock_interrupted;
}

// An exchange that broke off once its request was under way leaves the
// connection out of step: what is still to come of the answer would be
// taken for the next request's. The connection is dropped, and the next
// request connects anew.
int broken(pTel_conn &c, int code) {
  pT_drop(c);
  return fail(code);
}

// Sends a whole request; the payload is enciphered when encipher is set.
int send_request(pTel_conn &c, uint8_t *request, int32_t size, int encipher) {
  int32_t r = writen(c.sock, encipher, request, size, static_cast<int32_t>(wire::header_size));
  c.last_errno = plat::socket_error();
  if (interrupted(r, c)) return broken(c, PTE_INTERRUPTED);
  if (r != size) return broken(c, PTE_WRITE);
  return 0;
}

// The rest of an answer may still come after the limit ran out: the
// connection is out of step and is dropped, so that no later request reads
// this answer as its own.
int answer_late(pTel_conn &c) {
  pT_drop(c);
  return fail(PTE_TIMEOUT);
}

int32_t kept(const pTel_conn &c) { return c.rx_end - c.rx_begin; }

// Moves up to n kept bytes to out; their count.
int32_t take_kept(pTel_conn &c, uint8_t *out, int32_t n) {
  int32_t k = kept(c) < n ? kept(c) : n;
  if (k > 0) std::memcpy(out, c.rx + c.rx_begin, static_cast<std::size_t>(k));
  c.rx_begin += k;
  if (c.rx_begin == c.rx_end) c.rx_begin = c.rx_end = 0;
  return k;
}

// n bytes, the kept ones first, with every wait for the rest bounded by the
// answer limit: n, fewer when the peer closed, -1 or PTEL_READ_TIMED_OUT.
int32_t read_kept_first(pTel_conn &c, uint8_t *out, int32_t n) {
  int32_t k = take_kept(c, out, n);
  int32_t r = k == n ? 0 : readn_data_within(c.sock, 0, out + k, n - k, c.answer_timeout);
  c.last_errno = plat::socket_error();
  return r < 0 ? r : k + r;
}

// A wait for the socket, readable at once while bytes are kept.
int readable_within(const pTel_conn &c, int32_t seconds) {
  return kept(c) > 0 ? 1 : wait_readable(c.sock, seconds);
}

// The answer header as readn reads it, with every wait for its bytes bounded
// by the answer limit.
int32_t read_header(pTel_conn &c, uint8_t (&header)[wire::header_size]) {
  if (c.cipher) crypt_init();
  return read_kept_first(c, header, static_cast<int32_t>(wire::header_size));
}

// What one receive takes of an answer: at most its header and room data
// bytes, so that header and data of a whole piece cost one call.
int32_t answer_size(int32_t room) {
  return room < PTEL_RX_SIZE - static_cast<int32_t>(wire::header_size)
             ? static_cast<int32_t>(wire::header_size) + room
             : PTEL_RX_SIZE;
}

// Keeps what a receive into c.rx gave; passes its result on.
int32_t keep_received(pTel_conn &c, int32_t r) {
  c.last_errno = plat::socket_error();
  if (r > 0) {
    c.rx_begin = 0;
    c.rx_end = r;
  }
  return r;
}

// One receive of what has come of an answer, kept for read_header and
// read_data. The bytes kept, or as read_header fails.
int32_t receive_answer(pTel_conn &c, int32_t room) {
  if (kept(c) > 0) return kept(c);
  return keep_received(c, recv_some_within(c.sock, c.rx, answer_size(room), c.answer_timeout));
}

// No receive was made with the wait.
constexpr int32_t kNoReceive = INT32_MIN;

struct Awaited {
  bool ready;        // something came, or was kept, within the time
  int32_t received;  // the receive made with the wait, as receive_answer gives it, or kNoReceive
};

// The wait of up to seconds before an answer. Where nothing bounds the
// answer's own bytes, the wait is the answer's first receive as well, one
// call on the platforms that allow it; what comes is kept for read_header
// and read_data.
Awaited await_answer(pTel_conn &c, int32_t seconds, int32_t room) {
  if (kept(c) > 0) return {true, kept(c)};
  if (c.answer_timeout > 0) return {wait_readable(c.sock, seconds) > 0, kNoReceive};
  int32_t r = keep_received(c, recv_some_after_wait(c.sock, c.rx, answer_size(room), seconds, &c.rx_state));
  if (r == PTEL_READ_TIMED_OUT) return {false, kNoReceive};
  return {true, r};
}

// On a pipe without a time-out the server holds a read or wait until data
// comes: the first byte of its answer is awaited without a limit, as the
// pipe asks; the answer limit bounds the rest.
void await_unbounded(const pTel_conn &c) {
  if (c.answer_timeout <= 0 || kept(c) > 0) return;
  plat::Ready ready{true, false, false};
  plat::select_one(c.sock, &ready, -1);
}

// 0 for a whole header, else the failure it ends with.
int check_header(pTel_conn &c, int32_t r) {
  if (r == PTEL_READ_TIMED_OUT) return answer_late(c);
  if (interrupted(r, c)) return broken(c, PTE_INTERRUPTED);
  if (r != static_cast<int32_t>(wire::header_size)) return broken(c, PTE_READ);
  return 0;
}

int read_answer(pTel_conn &c, wire::Answer *answer) {
  uint8_t header[wire::header_size];
  if (check_header(c, read_header(c, header)) != 0) return -1;
  *answer = wire::decode_answer(header);
  return 0;
}

// Answer data, with every wait bounded by the answer limit.
int read_answer_data(pTel_conn &c, int decipher, void *buffer, int32_t n) {
  uint8_t *out = static_cast<uint8_t *>(buffer);
  int32_t r = read_kept_first(c, out, n);
  if (r > 0 && decipher) crypt_apply(out, r);
  if (r == PTEL_READ_TIMED_OUT) return answer_late(c);
  if (interrupted(r, c)) return broken(c, PTE_INTERRUPTED);
  if (r != n) return broken(c, PTE_READ);
  return 0;
}

// Reads the data of an answer into a buffer of room bytes. Data longer than
// asked for is read and dropped, so that the connection stays in step, and
// the call fails with 1016.
int read_data(pTel_conn &c, void *buffer, int32_t length, int32_t room) {
  if (length > room) {
    uint8_t scratch[1452];
    for (int32_t left = length; left > 0;) {
      int32_t part = left < static_cast<int32_t>(sizeof scratch) ? left : static_cast<int32_t>(sizeof scratch);
      if (read_answer_data(c, 0, scratch, part) != 0) return -1;
      left -= part;
    }
    return fail(PTE_READ);
  }
  return read_answer_data(c, c.cipher, buffer, length);
}

// pT_select before an answer, the answer's first receive made with the wait
// where await_answer makes one.
Awaited select_answer(pTel_conn &c, int32_t descriptor, int32_t seconds, int32_t room) {
  if (descriptor >= 0) seconds = pT_pipe_timeout(c, descriptor);
  if (seconds < 0) return {true, kNoReceive};
  pT_log("pT_select: start select\n");
  Awaited awaited = await_answer(c, seconds, room);
  if (!awaited.ready) pT_log("pT_select: select got timeout\n");
  return awaited;
}

// The plain exchange: send, wait for the answer (outcome only logged), read
// it, and for get-info its data.
int32_t exchange(pTel_conn &c, uint8_t *request, std::size_t size, int32_t select_descriptor,
                 void *data = nullptr, int32_t room = 0) {
  if (send_request(c, request, static_cast<int32_t>(size), c.cipher) != 0) return -1;
  int32_t received = select_answer(c, select_descriptor, kAnswerWaitSeconds, room).received;
  if (received != kNoReceive && received <= 0) return check_header(c, received);
  wire::Answer answer;
  if (read_answer(c, &answer) != 0) return -1;
  if (data && answer.result > 0) {
    pT_select(select_descriptor, kAnswerWaitSeconds);
    if (read_data(c, data, answer.result, room) != 0) return -1;
  }
  errno = static_cast<int>(answer.error);
  return answer.result;
}

pTel_conn *connected_or_null() { return pT_ensure_connected() == 0 ? &pT_current() : nullptr; }

int32_t name_request(uint32_t command, const char *name) {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  if (!name || !*name) return fail(PTE_PIPENAME);
  std::size_t length = std::strlen(name);
  if (length > INT32_MAX - wire::name_request_size(0)) return fail(PTE_PIPENAME);
  kiv::unique_block<uint8_t> request(static_cast<uint8_t *>(kiv_malloc(wire::name_request_size(length))));
  if (!request) return fail(PTE_MEMORY);
  std::size_t size = wire::encode_name_request(request.get(), command, std::string_view(name, length));
  return exchange(*c, request.get(), size, -1);
}

// Back-off between empty answers of read and wait: the delay doubles from
// 0.1 s while below 2 s; false once a limited pipe has waited past its limit.
struct Backoff {
  int64_t waited_us = 0;
  int64_t delay_us = kFirstDelayUs;

  bool next(int32_t timeout) {
    waited_us += delay_us;
    if (delay_us < kDelayCapUs) delay_us *= 2;
    return !(timeout >= 0 && waited_us > int64_t{timeout} * 1000000);
  }
  void wait(const pTel_conn &c) const {
    if (kept(c) > 0) return;
    plat::Ready ready{true, false, false};
    plat::select_one(c.sock, &ready, static_cast<int>(delay_us / 1000));
  }
};

}  // namespace

int32_t pT_create(const char *name) { return name_request(wire::cmd_create, name); }
int32_t pT_open(const char *name) { return name_request(wire::cmd_open, name); }
int32_t pT_delete(const char *name) { return name_request(wire::cmd_delete, name); }

int32_t pT_close(int32_t descriptor) {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  uint8_t request[wire::descriptor_request_size];
  std::size_t size = wire::encode_descriptor_request(request, wire::cmd_close, descriptor);
  return exchange(*c, request, size, descriptor);
}

int32_t pT_write(int32_t descriptor, const void *data, int32_t n) {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!data || n < 1 || static_cast<std::size_t>(n) > INT32_MAX - wire::write_request_size(0))
    return fail(PTE_ARGUMENTS);
  std::size_t total = wire::write_request_size(static_cast<std::size_t>(n));
  kiv::unique_block<uint8_t> request(static_cast<uint8_t *>(kiv_malloc(total)));
  if (!request) return fail(PTE_MEMORY);
  std::size_t size = wire::encode_write_request(request.get(), descriptor, data, static_cast<uint32_t>(n));
  return exchange(*c, request.get(), size, -1);
}

int32_t pT_getinfo(int32_t descriptor, char *buffer) {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!buffer) return fail(PTE_ARGUMENTS);
  uint8_t request[wire::count_request_size];
  std::size_t size = wire::encode_count_request(request, wire::cmd_getinfo, descriptor, wire::getinfo_max);
  return exchange(*c, request, size, descriptor, buffer, wire::getinfo_max);
}

int32_t pT_getnumber() {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  uint8_t request[wire::getnumber_request_size];
  std::size_t size = wire::encode_getnumber_request(request);
  return exchange(*c, request, size, -1);
}

int32_t pT_queryencryption() {
  pTel_conn *c = connected_or_null();
  if (!c) return -1;
  uint8_t request[wire::query_request_size];
  std::size_t size = wire::encode_query_request(request);
  return exchange(*c, request, size, -1);
}

int32_t pT_settimeout(uint32_t descriptor, int32_t seconds) {
  if (descriptor >= PTEL_TIMEOUT_SLOTS) {
    errno = PTE_INVALID_DESCRIPTOR;
    return -1;
  }
  pT_current().timeouts[descriptor] = seconds;
  return 0;
}

int32_t pT_select(int32_t descriptor, int32_t seconds) {
  const pTel_conn &c = pT_current();
  if (descriptor >= 0) seconds = pT_pipe_timeout(c, descriptor);
  if (seconds < 0) return 0;
  pT_log("pT_select: start select\n");
  int r = readable_within(c, seconds);
  if (r == 0) pT_log("pT_select: select got timeout\n");
  return r;
}

int32_t pT_read(int32_t descriptor, void *buffer, int32_t n) {
  pT_log_begin();
  pT_log("pT_read (%d byte) ...\n", n);
  pTel_conn *c = connected_or_null();
  if (!c) return fail(errno);
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!buffer || n < 1) return fail(PTE_ARGUMENTS);

  int32_t timeout = pT_pipe_timeout(*c, descriptor);
  uint32_t command = timeout >= 0 ? wire::cmd_read_timed : wire::cmd_read;
  uint8_t request[wire::count_request_size];
  std::size_t size = wire::encode_count_request(request, command, descriptor, n);

  Backoff backoff;
  int encipher = c->cipher;  // the first transmission only; repeats resend the same bytes
  wire::Answer answer;
  for (;;) {
    pT_log("pT_read: writen (%d byte)\n", static_cast<int>(size));
    if (send_request(*c, request, static_cast<int32_t>(size), encipher) != 0) return -1;
    encipher = 0;
    pT_log("pT_read: select before readn\n");
    int32_t r = await_answer(*c, kAnswerWaitSeconds, n).received;
    if (timeout < 0) await_unbounded(*c);
    pT_log("pT_read: readn MSGOFF (%d byte)\n", static_cast<int>(wire::header_size));
    uint8_t header[wire::header_size];
    if (r == kNoReceive) r = receive_answer(*c, n);
    if (r > 0) r = read_header(*c, header);
    pT_log("pT_read: readn returns %d\n", r);
    if (r == PTEL_READ_TIMED_OUT) return answer_late(*c);
    if (interrupted(r, *c)) return broken(*c, PTE_INTERRUPTED);
    pT_log("pT_read: errno seems ok\n");
    if (r != static_cast<int32_t>(wire::header_size)) return broken(*c, PTE_READ);
    pT_log("pT_read: l = MSGOFF\n");
    answer = wire::decode_answer(header);
    if (answer.result != 0) break;
    pT_log("pT_read: wait by select\n");
    if (!backoff.next(timeout)) break;
    backoff.wait(*c);
    pT_log("pT_read: wait done\n");
  }
  if (answer.result > 0) {
    pT_log("pT_read: readn data (%d byte)\n", answer.result);
    if (read_data(*c, buffer, answer.result, n) != 0) return -1;
  }
  errno = static_cast<int>(answer.error);
  pT_log("pT_read done (%d byte)\n", answer.result);
  pT_log_end();
  return answer.result;
}

namespace {

// The server answers an abort at once. One that stays silent past the pipe's
// time-out (at least the wait's one-second guard) has stopped answering: the
// connection is out of step and is dropped.
int await_abort_answer(pTel_conn &c, int32_t descriptor, int32_t timeout) {
  if (pT_select(descriptor, 0) > 0) return 0;
  if (timeout < 1 && readable_within(c, 1) > 0) return 0;
  return answer_late(c);
}

// After an abort the server answers twice when the wait's own answer was
// already under way; the second answer (the abort's) is read and dropped.
int32_t abort_wait(pTel_conn &c, uint8_t *request, std::size_t size, int32_t descriptor,
                   int32_t timeout, wire::Answer *answer) {
  pT_log("pT_wait: select got timeout, sending abort\n");
  wire::put_u32(request, wire::cmd_abort);
  if (send_request(c, request, static_cast<int32_t>(size), 0) != 0) return -1;
  pT_log("pT_wait: read answer for abort\n");
  if (await_abort_answer(c, descriptor, timeout) != 0) return -1;
  if (read_answer(c, answer) != 0) return -1;
  if (answer->result > 0 && answer->error == 0)
    pT_log("pT_wait: got delayed answer for wait, now read answer for abort\n");
  else if (answer->result < 0)
    pT_log("pT_wait: got error answer for wait, now read answer for abort\n");
  else {
    pT_log("pT_wait: got answer for abort\n");
    return fail(PTE_TIMEOUT);
  }
  if (await_abort_answer(c, descriptor, timeout) != 0) return -1;
  wire::Answer abort_answer;
  if (read_answer(c, &abort_answer) != 0) return -1;
  return 0;
}

}  // namespace

int32_t pT_wait(int32_t descriptor) {
  int32_t timeout = pT_pipe_timeout(pT_current(), descriptor);
  pT_log_begin();
  pT_log("pT_wait (timeout=%d) ...\n", timeout);
  pTel_conn *c = connected_or_null();
  if (!c) return fail(errno);
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  timeout = pT_pipe_timeout(*c, descriptor);

  uint8_t request[wire::descriptor_request_size];
  std::size_t size = wire::encode_descriptor_request(request, wire::cmd_wait, descriptor);
  Backoff backoff;
  int encipher = c->cipher;
  wire::Answer answer;
  for (;;) {
    pT_log("pT_wait: writen (%d byte)\n", static_cast<int>(size));
    if (send_request(*c, request, static_cast<int32_t>(size), encipher) != 0) return -1;
    encipher = 0;
    if (timeout >= 0) {
      pT_log("pT_wait: select before readn\n");
      Awaited awaited = await_answer(*c, timeout > 1 ? timeout : 1, 0);
      if (!awaited.ready) {
        if (abort_wait(*c, request, size, descriptor, timeout, &answer) != 0) return -1;
        break;
      }
      if (awaited.received != kNoReceive && awaited.received <= 0) return check_header(*c, awaited.received);
    } else {
      await_unbounded(*c);
    }
    pT_log("pT_wait: readn MSGOFF (%d byte)\n", static_cast<int>(wire::header_size));
    if (read_answer(*c, &answer) != 0) return -1;
    if (answer.result != 0) break;
    if (!backoff.next(timeout)) break;
    backoff.wait(*c);
    pT_log("pT_wait: wait done\n");
  }
  errno = static_cast<int>(answer.error);
  pT_log("pT_wait done (%d byte in pipe)\n", answer.result);
  pT_log_end();
  return answer.result;
}

}  // namespace kiv
