// tresk3 file get: the request, the file answer and the blocks, plain or as
// one zlib stream inflated as it arrives.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/alloc.h"
#include "common/settings.h"
#include "ptel/ptel_io.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk_fetch.h"
#include "tresk/tresk_settings.h"

namespace kiv {

namespace {

int block_size(const tresk3_conn &c) {
  return c.server_version >= TRESK3_LARGE_BLOCK_VERSION ? TRESK3_BLOCK_LARGE : TRESK3_BLOCK_SMALL;
}

// Tells the server to stop sending; the outcome does not matter, the
// connection is dropped after the transfer anyway.
int abort_with(tresk3_conn &c, int code) {
  uint8_t message[TRESK3_ABORT_SIZE];
  tresk3_encode_abort(static_cast<uint32_t>(code), message);
  writen(c.sock, c.cipher, message, sizeof message, TRESK3_HEADER_SIZE);
  return code;
}

// Sends the request and reads the file answer; on success the caller owns a
// block of the announced length.
int request_file(tresk3_conn &c, const char *remote, int mode, char **memory, int32_t *length) {
  uint8_t request[TRESK3_GET_REQUEST_SIZE];
  if (!tresk3_encode_get(remote, static_cast<uint32_t>(mode), request)) return TRESK3_E_WRITE;
  if (writen(c.sock, c.cipher, request, sizeof request, TRESK3_HEADER_SIZE) != int(sizeof request))
    return TRESK3_E_WRITE;
  // A time-out of 0 would mean no limit to the reads below.
  if (c.timeout <= 0) return TRESK3_E_TIMEOUT;

  uint8_t header[TRESK3_HEADER_SIZE];
  if (int r = tresk3_read_part(c, true, header, sizeof header, c.timeout)) return r;
  tresk3_header h = tresk3_decode_header(header);
  if (h.length < 0 || h.length > int(TRESK3_FILE_ANSWER_BODY)) return TRESK3_E_NOMEM;
  if (h.length == 0) return TRESK3_E_READ;
  uint8_t body[TRESK3_FILE_ANSWER_BODY];
  if (int r = tresk3_read_part(c, false, body, h.length, c.timeout)) return r;
  uint32_t status = 0, file_length = 0;
  if (!tresk3_decode_file_answer(h.type, body, h.length, &status, &file_length))
    return TRESK3_E_READ;
  if (status != 0) return static_cast<int>(status);
  // The length must fit the caller's signed 32-bit length, and the cap.
  if (file_length > uint32_t(INT32_MAX)) return TRESK3_E_NOMEM;
  const int64_t cap = tresk_max_file_bytes(CmnGetEnv("KIV_MAX_FILE_BYTES"));
  if (cap >= 0 && int64_t{file_length} > cap) return TRESK3_E_TOO_LARGE;
  char *block = static_cast<char *>(kiv_malloc(file_length));
  if (!block) return TRESK3_E_NOMEM;
  *memory = block;
  *length = static_cast<int32_t>(file_length);
  return 0;
}

// Data blocks wait for TRESK3_BLOCK_TIMEOUT, or without limit when unset.
int read_block_part(tresk3_conn &c, bool header, void *buffer, int32_t n) {
  return tresk3_read_part(c, header, buffer, n, c.block_timeout);
}

// Ends a transfer inside the blocks: an abort names the code, except for a
// server that fell silent, which is simply dropped with the connection.
int end_in_blocks(tresk3_conn &c, int code) {
  return code == TRESK3_E_TIMEOUT ? code : abort_with(c, code);
}

// Checks one data block header: 0 with its type and body length, or the
// code to end with.
int take_header(const uint8_t *header, int limit, uint16_t *type, int *body_length) {
  tresk3_header h = tresk3_decode_header(header);
  if (h.length > limit) return TRESK3_E_NOMEM;
  if (h.length <= 0) return TRESK3_E_READ;
  *type = h.type;
  *body_length = h.length;
  return 0;
}

// Reads and checks one data block header.
int next_block(tresk3_conn &c, int limit, uint16_t *type, int *body_length) {
  uint8_t header[TRESK3_HEADER_SIZE];
  if (int r = read_block_part(c, true, header, sizeof header)) return r;
  return take_header(header, limit, type, body_length);
}

// Blocks taken by one receive at most: about 1 MiB with 32 KiB blocks, so
// that a fetch needs about as many receives as a plain copy of the bytes.
constexpr int kBatchBlocks = int(plat::max_recv_parts / 2);

// The server sends blocks of exactly min(B, bytes still due); any other
// length ends the transfer. So the place of every header and body is known
// in advance: each receive scatters the headers of up to kBatchBlocks
// blocks aside and their bodies straight into place. The bytes are then
// taken in stream order, each header checked once it is whole and each
// block once it is complete, so that a lie ends the transfer with the code
// a read of one part at a time gives; what came behind it is never used.
int plain_transfer(tresk3_conn &c, const char *remote, char **memory, int32_t *length,
                   const tresk_arrival *arrival) {
  const int32_t B = block_size(c);
  constexpr int32_t H = int32_t(TRESK3_HEADER_SIZE);
  if (int r = request_file(c, remote, TRESK3_MODE_NONE, memory, length)) return r;
  const int32_t L = *length;
  char *const block = *memory;
  uint8_t headers[kBatchBlocks][TRESK3_HEADER_SIZE];  // slot: block number modulo the batch
  int32_t done = 0;   // file bytes of the blocks taken
  int32_t index = 0;  // number of the block that starts at done
  int32_t got = 0;    // bytes in of that block's header and body
  uint16_t type = 0;
  while (done < L) {
    plat::RecvPart parts[2 * kBatchBlocks];
    std::size_t count = 0;
    for (int32_t k = 0, at = done, in = got; k < kBatchBlocks && at < L; ++k, in = 0) {
      const int32_t chunk = std::min(B, L - at);
      if (in < H) parts[count++] = {headers[(index + k) % kBatchBlocks] + in, std::size_t(H - in)};
      const int32_t body_in = std::max(in - H, 0);
      parts[count++] = {block + at + body_in, std::size_t(chunk - body_in)};
      at += chunk;
    }
    int32_t n = recv_parts_within(c.sock, parts, count, c.block_timeout);
    if (n == PTEL_READ_TIMED_OUT) return end_in_blocks(c, TRESK3_E_TIMEOUT);
    if (n <= 0) return end_in_blocks(c, TRESK3_E_READ);
    const int32_t before = done;
    while (n > 0 && done < L) {
      const int32_t chunk = std::min(B, L - done);
      const int32_t take = std::min(n, H + chunk - got);
      const bool header_whole = got < H && got + take >= H;
      got += take;
      n -= take;
      if (header_whole) {
        int body = 0;
        if (int r = take_header(headers[index % kBatchBlocks], B, &type, &body)) return end_in_blocks(c, r);
        if (body != chunk) return abort_with(c, TRESK3_E_READ);
      }
      if (got < H + chunk) break;
      if (type != TRESK3_T_DATA) return abort_with(c, TRESK3_E_ABORT);
      if (c.cipher) {
        // Each header re-keys the cipher for its body.
        crypt_init();
        crypt_apply(reinterpret_cast<unsigned char *>(block + done), chunk);
      }
      done += chunk;
      ++index;
      got = 0;
    }
    if (arrival && done > before) arrival->arrived(arrival->context, block, done);
  }
  return 0;
}

voidpf z_alloc(voidpf, uInt items, uInt size) { return kiv_calloc(items, size); }
void z_free(voidpf, voidpf block) { kiv_free(block); }

struct Inflater {
  z_stream zs{};
  bool started = false;
  kiv::unique_block<uint8_t> input;
  kiv::unique_block<uint8_t> output;
  ~Inflater() {
    if (started) inflateEnd(&zs);
  }
};

int compressed_transfer(tresk3_conn &c, const char *remote, int mode, char **memory,
                        int32_t *length, const tresk_arrival *arrival) {
  const int B = block_size(c);
  Inflater z;
  z.input.reset(static_cast<uint8_t *>(kiv_malloc(TRESK3_BLOCK_LARGE)));
  if (!z.input) return TRESK3_E_NOMEM;
  z.output.reset(static_cast<uint8_t *>(kiv_malloc(TRESK3_BLOCK_LARGE)));
  if (!z.output) return TRESK3_E_NOMEM;
  z.zs.zalloc = z_alloc;
  z.zs.zfree = z_free;
  if (inflateInit(&z.zs) != Z_OK) return TRESK3_E_NOMEM;
  z.started = true;
  if (int r = request_file(c, remote, mode, memory, length)) return r;

  const int32_t L = *length;
  uint8_t *const block = reinterpret_cast<uint8_t *>(*memory);
  int32_t done = 0;
  int32_t remaining = L;
  // Whole output areas inflate straight into the block, as many at once as
  // the bytes still due hold (fewer calls, less copying into the window);
  // the tail goes through the output buffer so that excess output is caught
  // before a copy.
  uInt area = 0;
  bool direct = false;
  auto start_area = [&] {
    const int32_t whole = (L - done) / B * B;
    direct = whole > 0;
    area = static_cast<uInt>(whole > 0 ? whole : B);
    z.zs.next_out = whole > 0 ? block + done : z.output.get();
    z.zs.avail_out = area;
  };
  auto deliver = [&](int32_t n) {
    uint8_t *start = z.zs.next_out - (area - z.zs.avail_out);
    if (n > L - done) return false;
    if (start != block + done) std::memcpy(block + done, start, static_cast<std::size_t>(n));
    done += n;
    if (arrival) arrival->arrived(arrival->context, *memory, done);
    return true;
  };
  start_area();
  while (remaining > 0) {
    if (z.zs.avail_in == 0) {
      uint16_t type = 0;
      int body = 0;
      if (int r = next_block(c, B, &type, &body)) return end_in_blocks(c, r);
      if (int r = read_block_part(c, false, z.input.get(), body)) return end_in_blocks(c, r);
      if (type != TRESK3_T_DATA) return abort_with(c, TRESK3_E_ABORT);
      z.zs.next_in = z.input.get();
      z.zs.avail_in = static_cast<uInt>(body);
    }
    int r = inflate(&z.zs, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      int32_t filled = static_cast<int32_t>(area - z.zs.avail_out);
      if (filled > 0 && !deliver(filled)) return TRESK3_E_LENGTH;
      break;
    }
    // A corrupt stream: inflate is not called again on the same input.
    if (r != Z_OK) return abort_with(c, r == Z_MEM_ERROR ? TRESK3_E_NOMEM : TRESK3_E_ABORT);
    if (z.zs.avail_out == 0) {
      if (!deliver(static_cast<int32_t>(area))) return TRESK3_E_LENGTH;
      remaining -= static_cast<int32_t>(area);
      start_area();
    } else if (arrival && direct) {
      // Inflating straight into the block: what this call wrote is final.
      // Later calls take their back-references from zlib's window, never
      // from the block, so the caller may change it.
      arrival->arrived(arrival->context, *memory, done + static_cast<int32_t>(area - z.zs.avail_out));
    }
  }
  return done == L ? 0 : TRESK3_E_LENGTH;
}

}  // namespace

int tresk3_get(const char *remote, int mode, char **memory, int32_t *length,
               const tresk_arrival *arrival) {
  *memory = nullptr;
  *length = -1;
  if (tresk3_global.started != TRESK3_MARKER && tresk3_netInit() != 0) return -1;
  tresk3_conn &c = tresk3_current();
  // A hello that failed midway has already cost its time-out.
  if (c.out_of_step) return c.last_error;
  int effective = mode ? mode : c.client_compression ? c.client_compression : c.server_compression;
  int r = effective == TRESK3_MODE_SPEED || effective == TRESK3_MODE_BEST
              ? compressed_transfer(c, remote, effective, memory, length, arrival)
              : plain_transfer(c, remote, memory, length, arrival);
  c.last_error = r;
  return r;
}

}  // namespace kiv
