#include "tresk/tresk3_wire.h"

#include <cstring>

#include "tresk/tresk_big_endian.h"

namespace kiv {

void tresk3_encode_header(uint16_t type, uint16_t length, uint8_t out[TRESK3_HEADER_SIZE]) {
  be_put16(out, type);
  be_put16(out + 2, length);
}

tresk3_header tresk3_decode_header(const uint8_t in[TRESK3_HEADER_SIZE]) {
  return {be_get16(in), static_cast<int16_t>(be_get16(in + 2))};
}

void tresk3_encode_hello(uint8_t out[TRESK3_HELLO_REQUEST_SIZE], int version) {
  tresk3_encode_header(TRESK3_T_HELLO, 8, out);
  be_put32(out + 4, TRESK3_MARKER);
  be_put32(out + 8, static_cast<uint32_t>(version));
}

bool tresk3_decode_hello(const uint8_t *body, std::size_t length, uint32_t *marker,
                         uint32_t *version) {
  if (length != 8) return false;
  *marker = be_get32(body);
  *version = be_get32(body + 4);
  return true;
}

void tresk3_encode_hello_answer(const tresk3_hello_answer &answer,
                                uint8_t out[TRESK3_HELLO_ANSWER_BODY]) {
  be_put32(out, 0);
  be_put32(out + 4, answer.marker);
  be_put32(out + 8, answer.version);
  be_put32(out + 12, answer.compression);
}

int tresk3_decode_hello_answer(const uint8_t *body, std::size_t length,
                               tresk3_hello_answer *answer) {
  uint32_t *fields[] = {&answer->marker, &answer->version, &answer->compression};
  int present = 0;
  for (std::size_t at = 4; present < 3 && at + 4 <= length; at += 4) *fields[present++] = be_get32(body + at);
  return present;
}

bool tresk3_encode_get(const char *remote, uint32_t mode, uint8_t out[TRESK3_GET_REQUEST_SIZE]) {
  std::size_t n = strnlen(remote, TRESK3_REMOTE_FIELD);
  if (n >= TRESK3_REMOTE_FIELD) return false;
  tresk3_encode_header(TRESK3_T_GET, TRESK3_GET_REQUEST_SIZE - TRESK3_HEADER_SIZE, out);
  std::memset(out + 4, 0, TRESK3_REMOTE_FIELD);
  std::memcpy(out + 4, remote, n);
  be_put32(out + 4 + TRESK3_REMOTE_FIELD, mode);
  return true;
}

bool tresk3_decode_get(const uint8_t *body, std::size_t length, char remote[TRESK3_REMOTE_FIELD],
                       uint32_t *mode) {
  if (length != TRESK3_GET_REQUEST_SIZE - TRESK3_HEADER_SIZE) return false;
  if (!std::memchr(body, 0, TRESK3_REMOTE_FIELD)) return false;
  std::memcpy(remote, body, TRESK3_REMOTE_FIELD);
  *mode = be_get32(body + TRESK3_REMOTE_FIELD);
  return true;
}

void tresk3_encode_file_answer(uint32_t status, uint32_t file_length,
                               uint8_t out[TRESK3_FILE_ANSWER_BODY]) {
  be_put32(out, status);
  be_put32(out + 4, file_length);
}

bool tresk3_decode_file_answer(uint16_t type, const uint8_t *body, std::size_t length,
                               uint32_t *status, uint32_t *file_length) {
  if (length < 4) return false;
  *status = be_get32(body);
  *file_length = 0;
  if (type != TRESK3_T_FILE || *status != 0) return true;
  if (length < 8) return false;
  *file_length = be_get32(body + 4);
  return true;
}

void tresk3_encode_abort(uint32_t code, uint8_t out[TRESK3_ABORT_SIZE]) {
  tresk3_encode_header(TRESK3_T_ABORT, 4, out);
  be_put32(out + 4, code);
}

bool tresk3_decode_abort(const uint8_t *body, std::size_t length, uint32_t *code) {
  if (length != 4) return false;
  *code = be_get32(body);
  return true;
}

}  // namespace kiv
