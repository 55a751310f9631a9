// The server's side of the pTel pipe messages: request headers and payloads
// in, answers out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tbxsrv {

enum PtelCommand : uint32_t {
  cmd_create = 1,
  cmd_open = 2,
  cmd_close = 3,
  cmd_write = 4,
  cmd_read = 5,  // on a pipe with a time-out
  cmd_delete = 6,
  cmd_getinfo = 11,
  cmd_read_blocking = 12,  // on a pipe without time-out
  cmd_getnumber = 14,
  cmd_query_encryption = 15,
  cmd_wait = 19,
  cmd_abort = 20,
};

constexpr std::size_t ptel_header_size = 8;

struct PtelRequestHeader {
  uint32_t command;
  uint32_t length;  // payload bytes after the header
};

PtelRequestHeader ptel_decode_request_header(const uint8_t *in);

// A name payload: the name and its terminating zero. False when no zero
// byte ends it.
bool ptel_payload_name(const uint8_t *payload, std::size_t length, std::string_view *name);
// A payload of exactly count 32-bit numbers (count is 1 or 2).
bool ptel_payload_numbers(const uint8_t *payload, std::size_t length, int count, uint32_t *first,
                          uint32_t *second = nullptr);

// Appends an answer: header (result, error) and, for read and get-info, the
// data, enciphered from a fresh key when the connection enciphers.
void ptel_append_answer(std::string &out, int32_t result, int32_t error, std::string_view data,
                        bool encipher);

}  // namespace tbxsrv
