// tresk3 file get: the request and the file answer, then the blocks, plain
// or as one zlib stream inflated as it arrives.
#include <climits>

#include "common/alloc.h"
#include "common/settings.h"
#include "ptel/ptel_io.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk3_transfer.h"
#include "tresk/tresk_settings.h"

namespace kiv {

int tresk3_block_size(const tresk3_conn &c) {
  return c.server_version >= TRESK3_LARGE_BLOCK_VERSION ? TRESK3_BLOCK_LARGE : TRESK3_BLOCK_SMALL;
}

int tresk3_abort_with(tresk3_conn &c, int code) {
  uint8_t message[TRESK3_ABORT_SIZE];
  tresk3_encode_abort(static_cast<uint32_t>(code), message);
  ptel::writen(c.sock, c.cipher ? c.key : nullptr, message, sizeof message, TRESK3_HEADER_SIZE);
  return code;
}

int tresk3_end_in_blocks(tresk3_conn &c, int code) {
  return code == TRESK3_E_TIMEOUT ? code : tresk3_abort_with(c, code);
}

int tresk3_request_file(tresk3_conn &c, const char *remote, int mode, char **memory, int32_t *length) {
  uint8_t request[TRESK3_GET_REQUEST_SIZE];
  if (!tresk3_encode_get(remote, static_cast<uint32_t>(mode), request)) return TRESK3_E_WRITE;
  if (ptel::writen(c.sock, c.cipher ? c.key : nullptr, request, sizeof request, TRESK3_HEADER_SIZE) !=
      int(sizeof request))
    return TRESK3_E_WRITE;
  // A time-out of 0 would mean no limit to the reads below.
  if (c.timeout <= 0) return TRESK3_E_TIMEOUT;

  uint8_t header[TRESK3_HEADER_SIZE];
  if (int r = tresk3_read_part(c, true, header, sizeof header, c.timeout)) return r;
  tresk3_header h = tresk3_decode_header(header);
  if (h.length < 0 || h.length > int(TRESK3_FILE_ANSWER_BODY)) return TRESK3_E_NOMEM;
  if (h.length == 0) return TRESK3_E_READ;
  uint8_t body[TRESK3_FILE_ANSWER_BODY];
  if (int r = tresk3_read_part(c, false, body, h.length, c.timeout)) return r;
  uint32_t status = 0, file_length = 0;
  if (!tresk3_decode_file_answer(h.type, body, h.length, &status, &file_length))
    return TRESK3_E_READ;
  if (status != 0) return static_cast<int>(status);
  // The length must fit the caller's signed 32-bit length, and the cap.
  if (file_length > uint32_t(INT32_MAX)) return TRESK3_E_NOMEM;
  const int64_t cap = tresk_max_file_bytes(CmnGetEnv("KIV_MAX_FILE_BYTES"));
  if (cap >= 0 && int64_t{file_length} > cap) return TRESK3_E_TOO_LARGE;
  char *block = static_cast<char *>(kiv_malloc(file_length));
  if (!block) return TRESK3_E_NOMEM;
  *memory = block;
  *length = static_cast<int32_t>(file_length);
  return 0;
}

int tresk3_take_header(const uint8_t *header, int limit, uint16_t *type, int *body_length) {
  tresk3_header h = tresk3_decode_header(header);
  if (h.length > limit) return TRESK3_E_NOMEM;
  if (h.length <= 0) return TRESK3_E_READ;
  *type = h.type;
  *body_length = h.length;
  return 0;
}

int tresk3_get(tresk3_conn &c, const char *remote, int mode, char **memory, int32_t *length,
               const tresk_arrival *arrival) {
  *memory = nullptr;
  *length = -1;
  if (tresk3_global.started != TRESK3_MARKER && tresk3_netInit() != 0) return -1;
  // A hello that failed midway has already cost its time-out.
  if (c.out_of_step) return c.last_error;
  int effective = mode ? mode : c.client_compression ? c.client_compression : c.server_compression;
  int r = effective == TRESK3_MODE_SPEED || effective == TRESK3_MODE_BEST
              ? tresk3_compressed_transfer(c, remote, effective, memory, length, arrival)
              : tresk3_plain_transfer(c, remote, memory, length, arrival);
  c.last_error = r;
  return r;
}

int tresk3_get(const char *remote, int mode, char **memory, int32_t *length, const tresk_arrival *arrival) {
  return tresk3_get(tresk3_current(), remote, mode, memory, length, arrival);
}

}  // namespace kiv
