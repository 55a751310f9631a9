// Wire formats of the file fetch over pipes: the get request written into the
// server's request pipe and the block answer read from the answer pipe. Pure
// byte-buffer codecs, shared by the client and the reference server.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

constexpr std::size_t TRESK_GET_REQUEST_SIZE = 328;
constexpr std::size_t TRESK_BLOCK_ANSWER_SIZE = 12;
constexpr std::size_t TRESK_REMOTE_FIELD = 256;
constexpr std::size_t TRESK_PIPE_FIELD = 32;

struct tresk_get_request {
  char remote[TRESK_REMOTE_FIELD];    // zero-terminated
  char data_pipe[TRESK_PIPE_FIELD];   // zero-terminated
  char answer_pipe[TRESK_PIPE_FIELD]; // zero-terminated
  uint32_t block_size;
  uint32_t offset;  // file bytes the client holds so far
};

struct tresk_block_answer {
  uint32_t status;  // 0 or a pTel/tresk error code
  uint32_t more;    // 0 on the last block
  uint32_t size;    // total file size
};

// Fills all 328 bytes (unused name bytes are zero). False, with out left
// untouched, when a name does not fit its field with its terminator.
bool tresk_encode_get_request(const char *remote, const char *data_pipe, const char *answer_pipe,
                              uint32_t block_size, uint32_t offset,
                              uint8_t out[TRESK_GET_REQUEST_SIZE]);
// Puts only the two numbers into an already encoded request (the block loop
// changes nothing else between requests).
void tresk_set_request_position(uint8_t request[TRESK_GET_REQUEST_SIZE], uint32_t block_size,
                                uint32_t offset);
// False when a name field holds no terminator.
bool tresk_decode_get_request(const uint8_t in[TRESK_GET_REQUEST_SIZE], tresk_get_request *out);

void tresk_encode_block_answer(const tresk_block_answer &answer,
                               uint8_t out[TRESK_BLOCK_ANSWER_SIZE]);
tresk_block_answer tresk_decode_block_answer(const uint8_t in[TRESK_BLOCK_ANSWER_SIZE]);

}  // namespace kiv
