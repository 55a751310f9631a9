// Wire formats of tresk3: a 4-byte frame header (type, body length) and the
// bodies of the messages the client and server exchange. Pure byte-buffer
// codecs, shared by the client and the reference server; enciphering of the
// bodies is done by the socket layer, not here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

constexpr std::size_t TRESK3_HEADER_SIZE = 4;
constexpr int TRESK3_MARKER = 200963;  // 0x31103
constexpr int TRESK3_CLIENT_VERSION = 30104;
// Servers from this version on take blocks of TRESK3_BLOCK_LARGE bytes.
constexpr int TRESK3_LARGE_BLOCK_VERSION = 30007;
constexpr int TRESK3_BLOCK_LARGE = 32767;
constexpr int TRESK3_BLOCK_SMALL = 1024;
constexpr std::size_t TRESK3_REMOTE_FIELD = 256;

enum tresk3_type : uint16_t {
  TRESK3_T_DATA = 0,
  TRESK3_T_ABORT = 2,
  TRESK3_T_GET = 5,
  TRESK3_T_FILE = 6,
  TRESK3_T_HELLO = 7,
  TRESK3_T_HELLO_ANSWER = 8,
};

constexpr std::size_t TRESK3_HELLO_REQUEST_SIZE = 12;
constexpr std::size_t TRESK3_HELLO_ANSWER_BODY = 16;
constexpr std::size_t TRESK3_GET_REQUEST_SIZE = 4 + TRESK3_REMOTE_FIELD + 4;  // 264
constexpr std::size_t TRESK3_FILE_ANSWER_BODY = 8;
constexpr std::size_t TRESK3_ABORT_SIZE = 8;

struct tresk3_header {
  uint16_t type;
  int16_t length;  // body length; the receiver reads it signed
};

void tresk3_encode_header(uint16_t type, uint16_t length, uint8_t out[TRESK3_HEADER_SIZE]);
tresk3_header tresk3_decode_header(const uint8_t in[TRESK3_HEADER_SIZE]);

// Hello request: type 7, length 8, marker, client version.
void tresk3_encode_hello(uint8_t out[TRESK3_HELLO_REQUEST_SIZE], int version);
// Body of a hello request (8 bytes): false when it is not 8 bytes long.
bool tresk3_decode_hello(const uint8_t *body, std::size_t length, uint32_t *marker,
                         uint32_t *version);

// Hello answer body (bytes 0-3 unused, marker, server version, compression).
struct tresk3_hello_answer {
  uint32_t marker;
  uint32_t version;
  uint32_t compression;
};
void tresk3_encode_hello_answer(const tresk3_hello_answer &answer,
                                uint8_t out[TRESK3_HELLO_ANSWER_BODY]);
// Reads the fields that a body of this length carries and leaves the others
// as they are; returns how many of the three fields were present.
int tresk3_decode_hello_answer(const uint8_t *body, std::size_t length,
                               tresk3_hello_answer *answer);

// Get request: type 5, length 260, remote name field, mode. False when the
// name does not fit the field with its terminator.
bool tresk3_encode_get(const char *remote, uint32_t mode, uint8_t out[TRESK3_GET_REQUEST_SIZE]);
// Body of a get request (260 bytes): false when the length is wrong or the
// name field holds no terminator.
bool tresk3_decode_get(const uint8_t *body, std::size_t length, char remote[TRESK3_REMOTE_FIELD],
                       uint32_t *mode);

// File answer body: status, and the length when the type is 6.
void tresk3_encode_file_answer(uint32_t status, uint32_t file_length,
                               uint8_t out[TRESK3_FILE_ANSWER_BODY]);
// An answer of another type than 6 carries no length (it reads as 0). False
// when the body is too short for the status, or a successful type-6 body for
// the length.
bool tresk3_decode_file_answer(uint16_t type, const uint8_t *body, std::size_t length,
                               uint32_t *status, uint32_t *file_length);

// Abort: type 2, length 4, code.
void tresk3_encode_abort(uint32_t code, uint8_t out[TRESK3_ABORT_SIZE]);
bool tresk3_decode_abort(const uint8_t *body, std::size_t length, uint32_t *code);

}  // namespace kiv
