// tresk3 plain transfer: the file's bytes in data blocks of a size the
// server version fixes, received many blocks at a time.
#include <algorithm>
#include <cstddef>

#include "ptel/ptel_io.h"
#include "tresk/tresk3_transfer.h"

namespace kiv {

namespace {

// Blocks taken by one receive at most: about 1 MiB with 32 KiB blocks, so
// that a fetch needs about as many receives as a plain copy of the bytes.
constexpr int kBatchBlocks = int(plat::max_recv_parts / 2);

}  // namespace

// The server sends blocks of exactly min(B, bytes still due); any other
// length ends the transfer. So the place of every header and body is known
// in advance: each receive scatters the headers of up to kBatchBlocks
// blocks aside and their bodies straight into place. The bytes are then
// taken in stream order, each header checked once it is whole and each
// block once it is complete, so that a lie ends the transfer with the code
// a read of one part at a time gives; what came behind it is never used.
int tresk3_plain_transfer(tresk3_conn &c, const char *remote, char **memory, int32_t *length,
                          const tresk_arrival *arrival) {
  const int32_t B = tresk3_block_size(c);
  constexpr int32_t H = int32_t(TRESK3_HEADER_SIZE);
  if (int r = tresk3_request_file(c, remote, TRESK3_MODE_NONE, memory, length)) return r;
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
    const long r = plat::recv_parts_within(c.sock, parts, count, ptel::limit_ms(c.block_timeout), &c.receive);
    if (r == plat::recv_timed_out) return tresk3_end_in_blocks(c, TRESK3_E_TIMEOUT);
    if (r <= 0) return tresk3_end_in_blocks(c, TRESK3_E_READ);
    int32_t n = static_cast<int32_t>(r);
    const int32_t before = done;
    while (n > 0 && done < L) {
      const int32_t chunk = std::min(B, L - done);
      const int32_t take = std::min(n, H + chunk - got);
      const bool header_whole = got < H && got + take >= H;
      got += take;
      n -= take;
      if (header_whole) {
        int body = 0;
        if (int r = tresk3_take_header(headers[index % kBatchBlocks], B, &type, &body)) return tresk3_end_in_blocks(c, r);
        if (body != chunk) return tresk3_abort_with(c, TRESK3_E_READ);
      }
      if (got < H + chunk) break;
      if (type != TRESK3_T_DATA) return tresk3_abort_with(c, TRESK3_E_ABORT);
      // Each header re-keys the cipher for its body.
      if (c.cipher) ptel::rc4_message(c.key, reinterpret_cast<uint8_t *>(block + done), std::size_t(chunk));
      done += chunk;
      ++index;
      got = 0;
    }
    if (arrival && done > before) arrival->arrived(arrival->context, block, done);
  }
  return 0;
}

}  // namespace kiv
