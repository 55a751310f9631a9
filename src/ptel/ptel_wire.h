// pTel pipe messages as bytes: requests (client to server) and answers
// (server to client). Pure functions over buffers, shared by the client and
// the reference server; no sockets, no cipher (ptel_cipher.h enciphers the
// payload, the header always stays in clear).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {

namespace ptel::wire {

// Request header: command, payload length. Answer header: result, error code.
// All numbers are 32-bit big-endian.
constexpr std::size_t header_size = 8;  // MSGOFF

enum Command : uint32_t {
  cmd_create = 1,
  cmd_open = 2,
  cmd_close = 3,
  cmd_write = 4,
  cmd_read_timed = 5,  // read on a pipe with a time-out
  cmd_delete = 6,
  cmd_getinfo = 11,
  cmd_read = 12,  // read on a pipe without time-out
  cmd_getnumber = 14,
  cmd_queryencryption = 15,
  cmd_wait = 19,
  cmd_abort = 20,  // abort of a pending wait
};

// The count asked for by get-info; the caller's buffer holds one more byte.
constexpr int32_t getinfo_max = 255;
// The payload of the encryption query: the numbers 43 and 0 and a zero byte.
constexpr uint32_t query_magic = 43;
constexpr std::size_t query_payload_size = 9;

void put_u32(uint8_t *out, uint32_t value);
uint32_t get_u32(const uint8_t *in);

struct RequestHeader {
  uint32_t command;
  uint32_t length;  // payload bytes after the header
};
struct Answer {
  int32_t result;  // status, descriptor, count or data length
  uint32_t error;  // 0 or an error code
};

void encode_header(uint8_t *out, uint32_t command, uint32_t length);
RequestHeader decode_header(const uint8_t *in);
void encode_answer(uint8_t *out, Answer answer);
Answer decode_answer(const uint8_t *in);

// Whole requests. Each writes header and payload to out (which must hold the
// size the matching *_size gives) and returns the message size.
constexpr std::size_t name_request_size(std::size_t name_length) { return header_size + name_length + 1; }
constexpr std::size_t descriptor_request_size = header_size + 4;
constexpr std::size_t count_request_size = header_size + 8;
constexpr std::size_t write_request_size(std::size_t n) { return header_size + 8 + n; }
constexpr std::size_t getnumber_request_size = header_size;
constexpr std::size_t query_request_size = header_size + query_payload_size;

// create, open, delete: the name and its zero byte.
std::size_t encode_name_request(uint8_t *out, uint32_t command, std::string_view name);
// close, wait, abort: the descriptor.
std::size_t encode_descriptor_request(uint8_t *out, uint32_t command, int32_t descriptor);
// read (5 or 12), get-info: the descriptor and the largest count wanted.
std::size_t encode_count_request(uint8_t *out, uint32_t command, int32_t descriptor, int32_t count);
// write: the descriptor, n, then the n data bytes.
std::size_t encode_write_request(uint8_t *out, int32_t descriptor, const void *data, uint32_t n);
std::size_t encode_getnumber_request(uint8_t *out);
std::size_t encode_query_request(uint8_t *out);

// Server side, on a deciphered payload. A name payload must end with its only
// zero byte; the number payloads must have their exact lengths.
bool decode_name(const uint8_t *payload, std::size_t length, std::string_view *name);
bool decode_descriptor(const uint8_t *payload, std::size_t length, int32_t *descriptor);
bool decode_count(const uint8_t *payload, std::size_t length, int32_t *descriptor, int32_t *count);
// The data of a write request points into the payload.
bool decode_write(const uint8_t *payload, std::size_t length, int32_t *descriptor, const uint8_t **data,
                  uint32_t *n);
bool is_query_payload(const uint8_t *payload, std::size_t length);

}  // namespace ptel::wire

}  // namespace kiv
