// The request decoders only tambrix-server uses, on any bytes: each payload
// a decoder takes is exactly what the client's encoder makes of the decoded
// values, and each one it refuses is one the encoder cannot make.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "harness.h"
#include "ptel/ptel_wire.h"
#include "tresk/tresk3_wire.h"
#include "tresk/tresk_wire.h"

using namespace kiv;

namespace {

namespace wire = ptel::wire;

// The payload of an encoded pTel request, after its header.
std::string payload_of(const uint8_t *request, std::size_t size, uint32_t command) {
  wire::RequestHeader h = wire::decode_header(request);
  KIVFUZZ_REQUIRE(h.command == command && h.length == size - wire::header_size);
  return std::string(reinterpret_cast<const char *>(request + wire::header_size), h.length);
}

void ptel_requests(std::string_view bytes) {
  auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  const std::size_t n = bytes.size();
  uint8_t out[wire::query_request_size];

  std::string_view name;
  bool has_zero_inside = n > 0 && std::memchr(p, 0, n - 1) != nullptr;
  bool name_ok = wire::decode_name(p, n, &name);
  KIVFUZZ_REQUIRE(name_ok == (n > 0 && p[n - 1] == 0 && !has_zero_inside));
  if (name_ok) {
    std::string request(wire::name_request_size(name.size()), '\0');
    auto *r = reinterpret_cast<uint8_t *>(request.data());
    std::size_t size = wire::encode_name_request(r, wire::cmd_open, name);
    KIVFUZZ_REQUIRE(payload_of(r, size, wire::cmd_open) == bytes);
  }

  int32_t descriptor = 0, count = 0;
  KIVFUZZ_REQUIRE(wire::decode_descriptor(p, n, &descriptor) == (n == 4));
  if (n == 4) {
    std::size_t size = wire::encode_descriptor_request(out, wire::cmd_wait, descriptor);
    KIVFUZZ_REQUIRE(payload_of(out, size, wire::cmd_wait) == bytes);
  }
  KIVFUZZ_REQUIRE(wire::decode_count(p, n, &descriptor, &count) == (n == 8));
  if (n == 8) {
    std::size_t size = wire::encode_count_request(out, wire::cmd_read, descriptor, count);
    KIVFUZZ_REQUIRE(payload_of(out, size, wire::cmd_read) == bytes);
  }

  const uint8_t *data = nullptr;
  uint32_t length = 0;
  if (wire::decode_write(p, n, &descriptor, &data, &length)) {
    KIVFUZZ_REQUIRE(data == p + 8 && length == n - 8);
    std::string request(wire::write_request_size(length), '\0');
    auto *r = reinterpret_cast<uint8_t *>(request.data());
    std::size_t size = wire::encode_write_request(r, descriptor, data, length);
    KIVFUZZ_REQUIRE(payload_of(r, size, wire::cmd_write) == bytes);
  } else {
    KIVFUZZ_REQUIRE(n < 8 || wire::get_u32(p + 4) != n - 8);
  }

  std::size_t size = wire::encode_query_request(out);
  KIVFUZZ_REQUIRE(wire::is_query_payload(p, n) == (payload_of(out, size, wire::cmd_queryencryption) == bytes));
}

// A name field the decoder took: the text up to its first zero byte.
void same_text(const char *decoded, const uint8_t *field, std::size_t width) {
  std::size_t length = strnlen(reinterpret_cast<const char *>(field), width);
  KIVFUZZ_REQUIRE(length < width && std::strlen(decoded) == length && std::memcmp(decoded, field, length) == 0);
}

void tresk_get(std::string_view bytes) {
  uint8_t in[TRESK_GET_REQUEST_SIZE] = {};
  std::memcpy(in, bytes.data(), std::min(bytes.size(), sizeof in));
  tresk_get_request r;
  if (!tresk_decode_get_request(in, &r)) {
    bool terminated = std::memchr(in, 0, TRESK_REMOTE_FIELD) &&
                      std::memchr(in + TRESK_REMOTE_FIELD, 0, TRESK_PIPE_FIELD) &&
                      std::memchr(in + TRESK_REMOTE_FIELD + TRESK_PIPE_FIELD, 0, TRESK_PIPE_FIELD);
    KIVFUZZ_REQUIRE(!terminated);
    return;
  }
  same_text(r.remote, in, TRESK_REMOTE_FIELD);
  same_text(r.data_pipe, in + TRESK_REMOTE_FIELD, TRESK_PIPE_FIELD);
  same_text(r.answer_pipe, in + TRESK_REMOTE_FIELD + TRESK_PIPE_FIELD, TRESK_PIPE_FIELD);
  uint8_t again[TRESK_GET_REQUEST_SIZE];
  KIVFUZZ_REQUIRE(tresk_encode_get_request(r.remote, r.data_pipe, r.answer_pipe, r.block_size, r.offset, again));
  tresk_get_request back;
  KIVFUZZ_REQUIRE(tresk_decode_get_request(again, &back));
  KIVFUZZ_REQUIRE(std::strcmp(back.remote, r.remote) == 0 && std::strcmp(back.data_pipe, r.data_pipe) == 0 &&
                  std::strcmp(back.answer_pipe, r.answer_pipe) == 0 && back.block_size == r.block_size &&
                  back.offset == r.offset);
  KIVFUZZ_REQUIRE(std::memcmp(again + 320, in + 320, 8) == 0);
}

void tresk3_requests(std::string_view bytes) {
  auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  const std::size_t n = bytes.size();
  uint32_t marker = 0, version = 0, code = 0, mode = 0;
  KIVFUZZ_REQUIRE(tresk3_decode_hello(p, n, &marker, &version) == (n == 8));
  if (n == 8) {
    uint8_t hello[TRESK3_HELLO_REQUEST_SIZE];
    tresk3_encode_hello(hello, static_cast<int>(version));
    KIVFUZZ_REQUIRE(std::memcmp(hello + 8, p + 4, 4) == 0);
  }
  KIVFUZZ_REQUIRE(tresk3_decode_abort(p, n, &code) == (n == 4));
  if (n == 4) {
    uint8_t abort[TRESK3_ABORT_SIZE];
    tresk3_encode_abort(code, abort);
    KIVFUZZ_REQUIRE(std::memcmp(abort + TRESK3_HEADER_SIZE, p, 4) == 0);
  }
  char remote[TRESK3_REMOTE_FIELD];
  const std::size_t body = TRESK3_GET_REQUEST_SIZE - TRESK3_HEADER_SIZE;
  bool get_ok = tresk3_decode_get(p, n, remote, &mode);
  KIVFUZZ_REQUIRE(get_ok == (n == body && std::memchr(p, 0, TRESK3_REMOTE_FIELD) != nullptr));
  if (get_ok) {
    same_text(remote, p, TRESK3_REMOTE_FIELD);
    uint8_t get[TRESK3_GET_REQUEST_SIZE];
    KIVFUZZ_REQUIRE(tresk3_encode_get(remote, mode, get));
    KIVFUZZ_REQUIRE(std::memcmp(get + TRESK3_HEADER_SIZE + TRESK3_REMOTE_FIELD, p + TRESK3_REMOTE_FIELD, 4) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  ptel_requests(bytes);
  tresk_get(bytes);
  tresk3_requests(bytes);
  return 0;
}
