#include "ptel_codec_server.h"

#include <cstring>

#include "server_cipher.h"
#include "tresk/bigendian.h"

namespace tbxsrv {


PtelRequestHeader ptel_decode_request_header(const uint8_t *in) {
  return {be_get32(in), be_get32(in + 4)};
}

bool ptel_payload_name(const uint8_t *payload, std::size_t length, std::string_view *name) {
  const void *zero = length ? std::memchr(payload, 0, length) : nullptr;
  if (!zero) return false;
  *name = std::string_view(reinterpret_cast<const char *>(payload),
                           static_cast<const uint8_t *>(zero) - payload);
  return true;
}

bool ptel_payload_numbers(const uint8_t *payload, std::size_t length, int count, uint32_t *first,
                          uint32_t *second) {
  if (length != static_cast<std::size_t>(count) * 4) return false;
  *first = be_get32(payload);
  if (count > 1 && second) *second = be_get32(payload + 4);
  return true;
}

void ptel_append_answer(std::string &out, int32_t result, int32_t error, std::string_view data,
                        bool encipher) {
  uint8_t header[ptel_header_size];
  be_put32(header, static_cast<uint32_t>(result));
  be_put32(header + 4, static_cast<uint32_t>(error));
  out.append(reinterpret_cast<const char *>(header), sizeof header);
  if (data.empty()) return;
  std::size_t start = out.size();
  out.append(data);
  if (encipher) cipher_message(reinterpret_cast<uint8_t *>(out.data() + start), data.size());
}

}  // namespace tbxsrv
