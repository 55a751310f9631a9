// tresk3 compressed transfer: one zlib stream in data blocks, inflated as
// it arrives.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/alloc.h"
#include "ptel/ptel_io.h"
#include "tresk/tresk3_transfer.h"

namespace kiv {

namespace {

voidpf z_alloc(voidpf, uInt items, uInt size) { return kiv_calloc(items, size); }
void z_free(voidpf, voidpf block) { kiv_free(block); }

// Blocks one receive takes at most.
constexpr std::size_t kBatchBlocks = 8;
constexpr int32_t H = int32_t(TRESK3_HEADER_SIZE);

struct Inflater {
  z_stream zs{};
  bool started = false;
  kiv::unique_block<uint8_t> input;
  kiv::unique_block<uint8_t> output;
  ~Inflater() {
    if (started) inflateEnd(&zs);
  }
};

// The blocks of the stream as they arrive, many in one receive: their bodies
// are moved together in the input buffer over the headers between them and
// handed to inflate once whole. The input holds [0, fill): the whole bodies
// inflate has not taken yet end at ready, a body still coming follows.
// A header or block found wrong is kept as the code to end with, and told
// only once inflate has taken every whole body before it: a read of one
// block at a time would not have come to it before that either.
class BlockInput {
 public:
  BlockInput(tresk3_conn &c, z_stream &zs, uint8_t *input, std::size_t capacity)
      : c_(c), zs_(zs), input_(input), capacity_(capacity), limit_(tresk3_block_size(c)) {}

  // Called when inflate has taken all input: 0 once more bodies are there,
  // or the code the transfer ends with.
  int more() {
    while (zs_.avail_in == 0) {
      if (failed_) return tresk3_end_in_blocks(c_, failed_);
      // What a body still coming has so far moves to the front.
      if (ready_ > 0) std::memmove(input_, input_ + ready_, fill_ - ready_);
      fill_ -= ready_;
      ready_ = 0;
      zs_.next_in = input_;
      const plat::RecvPart part{input_ + fill_, capacity_ - fill_};
      const long n = plat::recv_parts_within(c_.sock, &part, 1, ptel::limit_ms(c_.block_timeout), &c_.receive);
      if (n == plat::recv_timed_out) return tresk3_end_in_blocks(c_, TRESK3_E_TIMEOUT);
      if (n <= 0) return tresk3_end_in_blocks(c_, TRESK3_E_READ);
      take(static_cast<std::size_t>(n));
    }
    return 0;
  }

 private:
  // Takes n bytes received at fill in stream order.
  void take(std::size_t n) {
    const uint8_t *from = input_ + fill_;
    const uint8_t *const end = from + n;
    while (from < end && !failed_) {
      const std::size_t left = static_cast<std::size_t>(end - from);
      if (header_in_ < H) {
        const std::size_t k = std::min(left, static_cast<std::size_t>(H - header_in_));
        std::memcpy(header_ + header_in_, from, k);
        header_in_ += static_cast<int32_t>(k);
        from += k;
        if (header_in_ == H) {
          failed_ = tresk3_take_header(header_, limit_, &type_, &body_);
          body_in_ = 0;
        }
        continue;
      }
      const std::size_t k = std::min(left, static_cast<std::size_t>(body_ - body_in_));
      std::memmove(input_ + fill_, from, k);
      fill_ += k;
      body_in_ += static_cast<int32_t>(k);
      from += k;
      if (body_in_ < body_) continue;
      if (type_ != TRESK3_T_DATA) {
        failed_ = TRESK3_E_ABORT;
        break;
      }
      // Each header re-keys the cipher for its body.
      if (c_.cipher) ptel::rc4_message(c_.key, input_ + ready_, std::size_t(body_));
      ready_ = fill_;
      zs_.avail_in += static_cast<uInt>(body_);
      header_in_ = 0;
    }
  }

  tresk3_conn &c_;
  z_stream &zs_;
  uint8_t *const input_;
  const std::size_t capacity_;
  const int limit_;
  std::size_t fill_ = 0;
  std::size_t ready_ = 0;
  uint8_t header_[TRESK3_HEADER_SIZE] = {};
  int32_t header_in_ = 0;
  uint16_t type_ = 0;
  int body_ = 0;
  int32_t body_in_ = 0;
  int failed_ = 0;
};

}  // namespace

int tresk3_compressed_transfer(tresk3_conn &c, const char *remote, int mode, char **memory,
                               int32_t *length, const tresk_arrival *arrival) {
  const int B = tresk3_block_size(c);
  // Room for a batch of the largest blocks with their headers, received
  // behind a body still coming.
  constexpr std::size_t capacity = kBatchBlocks * (TRESK3_BLOCK_LARGE + TRESK3_HEADER_SIZE);
  Inflater z;
  z.input.reset(static_cast<uint8_t *>(kiv_malloc(capacity)));
  if (!z.input) return TRESK3_E_NOMEM;
  z.output.reset(static_cast<uint8_t *>(kiv_malloc(TRESK3_BLOCK_LARGE)));
  if (!z.output) return TRESK3_E_NOMEM;
  z.zs.zalloc = z_alloc;
  z.zs.zfree = z_free;
  if (inflateInit(&z.zs) != Z_OK) return TRESK3_E_NOMEM;
  z.started = true;
  if (int r = tresk3_request_file(c, remote, mode, memory, length)) return r;
  BlockInput input(c, z.zs, z.input.get(), capacity);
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
      if (int r = input.more()) return r;
    }
    int r = inflate(&z.zs, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      int32_t filled = static_cast<int32_t>(area - z.zs.avail_out);
      if (filled > 0 && !deliver(filled)) return TRESK3_E_LENGTH;
      break;
    }
    // A corrupt stream: inflate is not called again on the same input.
    if (r != Z_OK) return tresk3_abort_with(c, r == Z_MEM_ERROR ? TRESK3_E_NOMEM : TRESK3_E_ABORT);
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

}  // namespace kiv
