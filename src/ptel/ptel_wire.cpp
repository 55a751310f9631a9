#include "ptel/ptel_wire.h"

#include <cstring>

namespace kiv {

namespace ptel::wire {

void put_u32(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t get_u32(const uint8_t *in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | uint32_t{in[3]};
}

void encode_header(uint8_t *out, uint32_t command, uint32_t length) {
  put_u32(out, command);
  put_u32(out + 4, length);
}

RequestHeader decode_header(const uint8_t *in) { return RequestHeader{get_u32(in), get_u32(in + 4)}; }

void encode_answer(uint8_t *out, Answer answer) {
  put_u32(out, static_cast<uint32_t>(answer.result));
  put_u32(out + 4, answer.error);
}

Answer decode_answer(const uint8_t *in) {
  return Answer{static_cast<int32_t>(get_u32(in)), get_u32(in + 4)};
}

std::size_t encode_name_request(uint8_t *out, uint32_t command, std::string_view name) {
  encode_header(out, command, static_cast<uint32_t>(name.size() + 1));
  std::memcpy(out + header_size, name.data(), name.size());
  out[header_size + name.size()] = 0;
  return name_request_size(name.size());
}

std::size_t encode_descriptor_request(uint8_t *out, uint32_t command, int32_t descriptor) {
  encode_header(out, command, 4);
  put_u32(out + header_size, static_cast<uint32_t>(descriptor));
  return descriptor_request_size;
}

std::size_t encode_count_request(uint8_t *out, uint32_t command, int32_t descriptor, int32_t count) {
  encode_header(out, command, 8);
  put_u32(out + header_size, static_cast<uint32_t>(descriptor));
  put_u32(out + header_size + 4, static_cast<uint32_t>(count));
  return count_request_size;
}

std::size_t encode_write_request(uint8_t *out, int32_t descriptor, const void *data, uint32_t n) {
  encode_header(out, cmd_write, n + 8);
  put_u32(out + header_size, static_cast<uint32_t>(descriptor));
  put_u32(out + header_size + 4, n);
  if (n) std::memcpy(out + header_size + 8, data, n);
  return write_request_size(n);
}

std::size_t encode_getnumber_request(uint8_t *out) {
  encode_header(out, cmd_getnumber, 0);
  return getnumber_request_size;
}

std::size_t encode_query_request(uint8_t *out) {
  encode_header(out, cmd_queryencryption, query_payload_size);
  put_u32(out + header_size, query_magic);
  put_u32(out + header_size + 4, 0);
  out[header_size + 8] = 0;
  return query_request_size;
}

bool decode_name(const uint8_t *payload, std::size_t length, std::string_view *name) {
  if (length == 0 || payload[length - 1] != 0) return false;
  if (std::memchr(payload, 0, length - 1)) return false;
  *name = std::string_view(reinterpret_cast<const char *>(payload), length - 1);
  return true;
}

bool decode_descriptor(const uint8_t *payload, std::size_t length, int32_t *descriptor) {
  if (length != 4) return false;
  *descriptor = static_cast<int32_t>(get_u32(payload));
  return true;
}

bool decode_count(const uint8_t *payload, std::size_t length, int32_t *descriptor, int32_t *count) {
  if (length != 8) return false;
  *descriptor = static_cast<int32_t>(get_u32(payload));
  *count = static_cast<int32_t>(get_u32(payload + 4));
  return true;
}

bool decode_write(const uint8_t *payload, std::size_t length, int32_t *descriptor, const uint8_t **data,
                  uint32_t *n) {
  if (length < 8) return false;
  uint32_t count = get_u32(payload + 4);
  if (count != length - 8) return false;
  *descriptor = static_cast<int32_t>(get_u32(payload));
  *data = payload + 8;
  *n = count;
  return true;
}

bool is_query_payload(const uint8_t *payload, std::size_t length) {
  return length == query_payload_size && get_u32(payload) == query_magic && get_u32(payload + 4) == 0 &&
         payload[8] == 0;
}

}  // namespace ptel::wire

}  // namespace kiv
