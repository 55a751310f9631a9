// The pipe operations: one request, one answer (read and wait poll). The
// answer's bytes go into the connection's reader, which frames them.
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

// An exchange that broke off once its request was under way leaves the
// connection out of step: what is still to come of the answer would be
// taken for the next request's. The connection is dropped, and the next
// request connects anew.
int broken(pTel_conn &c, int code) {
  pT_drop(c);
  return fail(code);
}

// The rest of an answer may still come after the limit ran out: the
// connection is out of step and is dropped.
int answer_late(pTel_conn &c) { return broken(c, PTE_TIMEOUT); }

int interrupted_or(const pTel_conn &c, int code) {
  return c.last_errno == plat::sock_interrupted ? PTE_INTERRUPTED : code;
}

// Sends a whole request; the payload is enciphered when encipher is set.
int send_request(pTel_conn &c, uint8_t *request, int32_t size, int encipher) {
  int32_t r = ptel::writen(c.sock, encipher ? c.key : nullptr, request, size, static_cast<int32_t>(wire::header_size));
  c.last_errno = plat::socket_error();
  if (r != size) return broken(c, interrupted_or(c, PTE_WRITE));
  return 0;
}

// How a receive into the reader ended.
enum class Received { bytes, timed_out, closed, failed };

// One receive into the reader, waiting at most limit_ms for its first byte
// (-1: no limit).
Received receive(pTel_conn &c, int limit_ms) {
  long r = plat::recv_within(c.sock, c.reader.space(), static_cast<std::size_t>(c.reader.space_size()), limit_ms,
                             &c.rx_state);
  c.last_errno = plat::socket_error();
  if (r == plat::recv_timed_out) return Received::timed_out;
  if (r < 0) return Received::failed;
  if (r == 0) return Received::closed;
  c.reader.received(static_cast<int32_t>(r));
  return Received::bytes;
}

// A wait of seconds as milliseconds: 0 or less only looks.
int wait_ms(int32_t seconds) { return seconds <= 0 ? 0 : ptel::limit_ms(seconds); }

// A wait for bytes: what is kept counts as come, and what comes is kept.
Received await_bytes(pTel_conn &c, int limit_ms) {
  return c.reader.kept() > 0 ? Received::bytes : receive(c, limit_ms);
}

// The wait of up to seconds before an answer: whether something came.
bool await_answer(pTel_conn &c, int32_t seconds) { return await_bytes(c, wait_ms(seconds)) != Received::timed_out; }

// The header of the next answer: its first bytes awaited at most first_ms,
// every later wait bounded by the answer limit. The header's size when it
// is whole, the bytes of it that came before the peer closed, -1 on a
// socket error, or read_timed_out.
int32_t read_header(pTel_conn &c, wire::Answer *answer, int first_ms) {
  int limit = first_ms;
  while (!c.reader.take_header(answer, c.cipher ? c.key : nullptr)) {
    switch (receive(c, limit)) {
      case Received::bytes: break;
      case Received::timed_out: return ptel::read_timed_out;
      case Received::closed: return c.reader.kept();
      case Received::failed: return -1;
    }
    limit = ptel::limit_ms(c.answer_timeout);
  }
  return static_cast<int32_t>(wire::header_size);
}

// 0 for a whole header, else the failure it ends with; the connection is
// then out of step.
int check_header(pTel_conn &c, int32_t r) {
  if (r == ptel::read_timed_out) return answer_late(c);
  if (r == -1) return broken(c, interrupted_or(c, PTE_READ));
  if (r != static_cast<int32_t>(wire::header_size)) return broken(c, PTE_READ);
  return 0;
}

int read_answer(pTel_conn &c, wire::Answer *answer) {
  return check_header(c, read_header(c, answer, ptel::limit_ms(c.answer_timeout)));
}

// Receives more of an answer's data into the reader, bounded by the answer
// limit: 0, or the failure.
int receive_data(pTel_conn &c) {
  switch (receive(c, ptel::limit_ms(c.answer_timeout))) {
    case Received::bytes: return 0;
    case Received::timed_out: return answer_late(c);
    case Received::closed: return broken(c, PTE_READ);
    case Received::failed: break;
  }
  return broken(c, interrupted_or(c, PTE_READ));
}

// n data bytes of the answer, with every wait bounded by the answer limit. A
// rest larger than the reader holds is received straight into out.
int read_answer_data(pTel_conn &c, uint8_t *out, int32_t n) {
  int32_t done = c.reader.take_data(out, n);
  const int limit = ptel::limit_ms(c.answer_timeout);
  while (done < n) {
    if (c.reader.kept() == 0 && n - done >= ptel::answer_reader_size) {
      int32_t r = ptel::readn(c.sock, out + done, n - done, limit, &c.rx_state);
      c.last_errno = plat::socket_error();
      if (r == ptel::read_timed_out) return answer_late(c);
      if (r < 0) return broken(c, interrupted_or(c, PTE_READ));
      c.reader.decipher(out + done, r);
      if (r < n - done) return broken(c, PTE_READ);
      return 0;
    }
    if (receive_data(c) != 0) return -1;
    done += c.reader.take_data(out + done, n - done);
  }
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
      if (read_answer_data(c, scratch, part) != 0) return -1;
      left -= part;
    }
    return fail(PTE_READ);
  }
  return read_answer_data(c, static_cast<uint8_t *>(buffer), length);
}

// The plain exchange: send, wait for the answer (outcome only logged), read
// it, and for get-info its data.
int32_t exchange(pTel_conn &c, uint8_t *request, std::size_t size, int32_t select_descriptor,
                 void *data = nullptr, int32_t room = 0) {
  if (send_request(c, request, static_cast<int32_t>(size), c.cipher) != 0) return -1;
  // The wait before the answer: its outcome is only logged.
  pT_select(c, select_descriptor, kAnswerWaitSeconds);
  wire::Answer answer;
  if (read_answer(c, &answer) != 0) return -1;
  if (data && answer.result > 0) {
    pT_select(c, select_descriptor, kAnswerWaitSeconds);
    if (read_data(c, data, answer.result, room) != 0) return -1;
  }
  errno = static_cast<int>(answer.error);
  return answer.result;
}

bool usable(const pTel_conn &c) {
  if (pT_is_connected(c)) return true;
  errno = PTE_NOT_CONNECTED;
  return false;
}

int32_t name_request(pTel_conn &c, uint32_t command, const char *name) {
  if (!usable(c)) return -1;
  if (!name || !*name) return fail(PTE_PIPENAME);
  std::size_t length = std::strlen(name);
  if (length > INT32_MAX - wire::name_request_size(0)) return fail(PTE_PIPENAME);
  kiv::unique_block<uint8_t> request(static_cast<uint8_t *>(kiv_malloc(wire::name_request_size(length))));
  if (!request) return fail(PTE_MEMORY);
  std::size_t size = wire::encode_name_request(request.get(), command, std::string_view(name, length));
  return exchange(c, request.get(), size, -1);
}

// Back-off between empty answers of read and wait: the delay doubles from
// 0.1 s while below 2 s; false once a limited pipe has waited past its limit.
// The pause is a receive: an answer that comes early ends it and is kept.
struct Backoff {
  int64_t waited_us = 0;
  int64_t delay_us = kFirstDelayUs;

  bool next(int32_t timeout) {
    waited_us += delay_us;
    if (delay_us < kDelayCapUs) delay_us *= 2;
    return !(timeout >= 0 && waited_us > int64_t{timeout} * 1000000);
  }
  void wait(pTel_conn &c) const { await_bytes(c, static_cast<int>(delay_us / 1000)); }
};

// The server answers an abort at once. One that stays silent past the pipe's
// time-out (at least the wait's one-second guard) has stopped answering: the
// connection is out of step and is dropped.
int await_abort_answer(pTel_conn &c, int32_t descriptor, int32_t timeout) {
  if (pT_select(c, descriptor, 0) > 0) return 0;
  if (timeout < 1 && await_bytes(c, 1000) == Received::bytes) return 0;
  return answer_late(c);
}

// After an abort the server answers twice when the wait's own answer was
// already under way; the second answer (the abort's) is read and dropped.
int32_t abort_wait(pTel_conn &c, uint8_t *request, std::size_t size, int32_t descriptor, int32_t timeout,
                   wire::Answer *answer) {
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

int32_t pT_create(pTel_conn &c, const char *name) { return name_request(c, wire::cmd_create, name); }
int32_t pT_open(pTel_conn &c, const char *name) { return name_request(c, wire::cmd_open, name); }
int32_t pT_delete(pTel_conn &c, const char *name) { return name_request(c, wire::cmd_delete, name); }

int32_t pT_close(pTel_conn &c, int32_t descriptor) {
  if (!usable(c)) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  uint8_t request[wire::descriptor_request_size];
  std::size_t size = wire::encode_descriptor_request(request, wire::cmd_close, descriptor);
  return exchange(c, request, size, descriptor);
}

int32_t pT_write(pTel_conn &c, int32_t descriptor, const void *data, int32_t n) {
  if (!usable(c)) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!data || n < 1 || static_cast<std::size_t>(n) > INT32_MAX - wire::write_request_size(0))
    return fail(PTE_ARGUMENTS);
  std::size_t total = wire::write_request_size(static_cast<std::size_t>(n));
  kiv::unique_block<uint8_t> request(static_cast<uint8_t *>(kiv_malloc(total)));
  if (!request) return fail(PTE_MEMORY);
  std::size_t size = wire::encode_write_request(request.get(), descriptor, data, static_cast<uint32_t>(n));
  return exchange(c, request.get(), size, -1);
}

int32_t pT_getinfo(pTel_conn &c, int32_t descriptor, char *buffer) {
  if (!usable(c)) return -1;
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!buffer) return fail(PTE_ARGUMENTS);
  uint8_t request[wire::count_request_size];
  std::size_t size = wire::encode_count_request(request, wire::cmd_getinfo, descriptor, wire::getinfo_max);
  return exchange(c, request, size, descriptor, buffer, wire::getinfo_max);
}

int32_t pT_getnumber(pTel_conn &c) {
  if (!usable(c)) return -1;
  uint8_t request[wire::getnumber_request_size];
  std::size_t size = wire::encode_getnumber_request(request);
  return exchange(c, request, size, -1);
}

int32_t pT_queryencryption(pTel_conn &c) {
  if (!usable(c)) return -1;
  uint8_t request[wire::query_request_size];
  std::size_t size = wire::encode_query_request(request);
  return exchange(c, request, size, -1);
}

int32_t pT_settimeout(pTel_conn &c, uint32_t descriptor, int32_t seconds) {
  if (descriptor >= PTEL_TIMEOUT_SLOTS) {
    errno = PTE_INVALID_DESCRIPTOR;
    return -1;
  }
  c.timeouts[descriptor] = seconds;
  return 0;
}

int32_t pT_select(pTel_conn &c, int32_t descriptor, int32_t seconds) {
  if (descriptor >= 0) seconds = pT_pipe_timeout(c, descriptor);
  if (seconds < 0) return 0;
  pT_log("pT_select: start select\n");
  // What comes is kept for the next answer; a close or an error counts as
  // readable, as select reports them, and shows at the next read.
  Received r = await_bytes(c, wait_ms(seconds));
  if (r == Received::timed_out) {
    pT_log("pT_select: select got timeout\n");
    return 0;
  }
  return 1;
}

namespace {

// The seconds a held read's answer must begin within; none for a plain read.
constexpr int32_t kNotHeld = INT32_MIN;

// A read after its first log line. A held read is the command of a pipe
// without a time-out, whose answer must begin within held seconds.
int32_t read_pipe(pTel_conn &c, int32_t descriptor, void *buffer, int32_t n, int32_t held = kNotHeld) {
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  if (!buffer || n < 1) return fail(PTE_ARGUMENTS);

  const int32_t timeout = held != kNotHeld ? held : pT_pipe_timeout(c, descriptor);
  uint32_t command = timeout >= 0 && held == kNotHeld ? wire::cmd_read_timed : wire::cmd_read;
  uint8_t request[wire::count_request_size];
  std::size_t size = wire::encode_count_request(request, command, descriptor, n);

  Backoff backoff;
  int encipher = c.cipher;  // the first transmission only; repeats resend the same bytes
  wire::Answer answer;
  for (;;) {
    pT_log("pT_read: writen (%d byte)\n", static_cast<int>(size));
    if (send_request(c, request, static_cast<int32_t>(size), encipher) != 0) return -1;
    encipher = 0;
    pT_log("pT_read: select before readn\n");
    const bool came = await_answer(c, held != kNotHeld ? timeout : kAnswerWaitSeconds);
    // The server holds the read until data comes; an answer that has not
    // begun in time may still come, so the connection is out of step.
    if (held != kNotHeld && !came) return answer_late(c);
    pT_log("pT_read: readn MSGOFF (%d byte)\n", static_cast<int>(wire::header_size));
    // On a pipe without a time-out the server holds the read until data
    // comes: the answer's first byte is awaited without a limit, as the pipe
    // asks; the answer limit bounds the rest.
    int32_t r = read_header(c, &answer, !came && timeout < 0 ? -1 : ptel::limit_ms(c.answer_timeout));
    pT_log("pT_read: readn returns %d\n", r);
    if (r == ptel::read_timed_out) return answer_late(c);
    if (r == -1 && c.last_errno == plat::sock_interrupted) return broken(c, PTE_INTERRUPTED);
    pT_log("pT_read: errno seems ok\n");
    if (r != static_cast<int32_t>(wire::header_size)) return broken(c, PTE_READ);
    pT_log("pT_read: l = MSGOFF\n");
    if (answer.result != 0) break;
    pT_log("pT_read: wait by select\n");
    if (!backoff.next(timeout)) break;
    backoff.wait(c);
    pT_log("pT_read: wait done\n");
  }
  if (answer.result > 0) {
    pT_log("pT_read: readn data (%d byte)\n", answer.result);
    if (read_data(c, buffer, answer.result, n) != 0) return -1;
  }
  errno = static_cast<int>(answer.error);
  pT_log("pT_read done (%d byte)\n", answer.result);
  pT_log_end();
  return answer.result;
}

// A wait after its first log line.
int32_t wait_pipe(pTel_conn &c, int32_t descriptor) {
  if (descriptor < 1) return fail(PTE_DESCRIPTOR);
  const int32_t timeout = pT_pipe_timeout(c, descriptor);
  uint8_t request[wire::descriptor_request_size];
  std::size_t size = wire::encode_descriptor_request(request, wire::cmd_wait, descriptor);
  Backoff backoff;
  int encipher = c.cipher;
  wire::Answer answer;
  for (;;) {
    pT_log("pT_wait: writen (%d byte)\n", static_cast<int>(size));
    if (send_request(c, request, static_cast<int32_t>(size), encipher) != 0) return -1;
    encipher = 0;
    int first_ms = ptel::limit_ms(c.answer_timeout);
    if (timeout >= 0) {
      pT_log("pT_wait: select before readn\n");
      if (!await_answer(c, timeout > 1 ? timeout : 1)) {
        if (abort_wait(c, request, size, descriptor, timeout, &answer) != 0) return -1;
        break;
      }
    } else {
      // The server holds the wait until data comes.
      first_ms = -1;
    }
    pT_log("pT_wait: readn MSGOFF (%d byte)\n", static_cast<int>(wire::header_size));
    if (check_header(c, read_header(c, &answer, first_ms)) != 0) return -1;
    if (answer.result != 0) break;
    if (!backoff.next(timeout)) break;
    backoff.wait(c);
    pT_log("pT_wait: wait done\n");
  }
  errno = static_cast<int>(answer.error);
  pT_log("pT_wait done (%d byte in pipe)\n", answer.result);
  pT_log_end();
  return answer.result;
}

}  // namespace

int32_t pT_read(pTel_conn &c, int32_t descriptor, void *buffer, int32_t n) {
  pT_log_begin();
  pT_log("pT_read (%d byte) ...\n", n);
  if (!usable(c)) return fail(errno);
  return read_pipe(c, descriptor, buffer, n);
}

int32_t pT_read_held(pTel_conn &c, int32_t descriptor, void *buffer, int32_t n, int32_t seconds) {
  pT_log_begin();
  pT_log("pT_read (%d byte) ...\n", n);
  if (!usable(c)) return fail(errno);
  // As a wait guards its answer: a second at least.
  return read_pipe(c, descriptor, buffer, n, seconds < 1 ? 1 : seconds);
}

int32_t pT_wait(pTel_conn &c, int32_t descriptor) {
  pT_log_begin();
  pT_log("pT_wait (timeout=%d) ...\n", pT_pipe_timeout(c, descriptor));
  if (!usable(c)) return fail(errno);
  return wait_pipe(c, descriptor);
}

// ---- The calling thread's slots ---------------------------------------------------

int32_t pT_create(const char *name) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_create(*c, name) : -1;
}
int32_t pT_open(const char *name) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_open(*c, name) : -1;
}
int32_t pT_delete(const char *name) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_delete(*c, name) : -1;
}
int32_t pT_close(int32_t descriptor) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_close(*c, descriptor) : -1;
}
int32_t pT_write(int32_t descriptor, const void *data, int32_t n) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_write(*c, descriptor, data, n) : -1;
}
int32_t pT_getinfo(int32_t descriptor, char *buffer) {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_getinfo(*c, descriptor, buffer) : -1;
}
int32_t pT_getnumber() {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_getnumber(*c) : -1;
}
int32_t pT_queryencryption() {
  pTel_conn *c = pT_slot_connected();
  return c ? pT_queryencryption(*c) : -1;
}
int32_t pT_read(int32_t descriptor, void *buffer, int32_t n) {
  pT_log_begin();
  pT_log("pT_read (%d byte) ...\n", n);
  pTel_conn *c = pT_slot_connected();
  if (!c) return fail(errno);
  return read_pipe(*c, descriptor, buffer, n);
}
int32_t pT_wait(int32_t descriptor) {
  pT_log_begin();
  pT_log("pT_wait (timeout=%d) ...\n", pT_pipe_timeout(pT_current(), descriptor));
  pTel_conn *c = pT_slot_connected();
  if (!c) return fail(errno);
  return wait_pipe(*c, descriptor);
}
int32_t pT_settimeout(uint32_t descriptor, int32_t seconds) { return pT_settimeout(pT_current(), descriptor, seconds); }
int32_t pT_select(int32_t descriptor, int32_t seconds) { return pT_select(pT_current(), descriptor, seconds); }

}  // namespace kiv
