#include "tresk/tresk_wire.h"

#include <cstring>

#include "tresk/tresk_big_endian.h"

namespace kiv {

namespace {
constexpr std::size_t kDataPipeAt = 256;
constexpr std::size_t kAnswerPipeAt = 288;
constexpr std::size_t kBlockSizeAt = 320;
constexpr std::size_t kOffsetAt = 324;

bool fits(const char *name, std::size_t field) { return strnlen(name, field) < field; }

// Copies a terminated field; false when it holds no terminator.
bool take_field(const uint8_t *in, std::size_t field, char *out) {
  const void *end = std::memchr(in, 0, field);
  if (!end) return false;
  std::memcpy(out, in, field);
  return true;
}
}  // namespace

bool tresk_encode_get_request(const char *remote, const char *data_pipe, const char *answer_pipe,
                              uint32_t block_size, uint32_t offset,
                              uint8_t out[TRESK_GET_REQUEST_SIZE]) {
  if (!fits(remote, TRESK_REMOTE_FIELD) || !fits(data_pipe, TRESK_PIPE_FIELD) ||
      !fits(answer_pipe, TRESK_PIPE_FIELD))
    return false;
  std::memset(out, 0, TRESK_GET_REQUEST_SIZE);
  std::memcpy(out, remote, std::strlen(remote));
  std::memcpy(out + kDataPipeAt, data_pipe, std::strlen(data_pipe));
  std::memcpy(out + kAnswerPipeAt, answer_pipe, std::strlen(answer_pipe));
  tresk_set_request_position(out, block_size, offset);
  return true;
}

void tresk_set_request_position(uint8_t request[TRESK_GET_REQUEST_SIZE], uint32_t block_size,
                                uint32_t offset) {
  be_put32(request + kBlockSizeAt, block_size);
  be_put32(request + kOffsetAt, offset);
}

bool tresk_decode_get_request(const uint8_t in[TRESK_GET_REQUEST_SIZE], tresk_get_request *out) {
  if (!take_field(in, TRESK_REMOTE_FIELD, out->remote) ||
      !take_field(in + kDataPipeAt, TRESK_PIPE_FIELD, out->data_pipe) ||
      !take_field(in + kAnswerPipeAt, TRESK_PIPE_FIELD, out->answer_pipe))
    return false;
  out->block_size = be_get32(in + kBlockSizeAt);
  out->offset = be_get32(in + kOffsetAt);
  return true;
}

void tresk_encode_block_answer(const tresk_block_answer &answer,
                               uint8_t out[TRESK_BLOCK_ANSWER_SIZE]) {
  be_put32(out, answer.status);
  be_put32(out + 4, answer.more);
  be_put32(out + 8, answer.size);
}

tresk_block_answer tresk_decode_block_answer(const uint8_t in[TRESK_BLOCK_ANSWER_SIZE]) {
  return {be_get32(in), be_get32(in + 4), be_get32(in + 8)};
}

}  // namespace kiv
