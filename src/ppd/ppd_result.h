// PPD result codes, returned by the request layer and the local reader alike.
#pragma once

#include <cstdint>

namespace kiv {

enum : uint32_t {
  PPD_OK = 0,
  PPD_NO_FILE = 1,
  PPD_NO_MEMORY = 2,
  PPD_NO_KEY = 3,
  PPD_NO_SECTION = 4,
  PPD_BUFFER_TOO_SMALL = 5,
  PPD_INVALID_BUFFER = 6,
  PPD_INVALID_FILE = 7,
  PPD_INVALID_SECTION = 8,
  PPD_INVALID_KEY = 9,
  PPD_NO_CONNECTION = 10,
  PPD_SOCKET_ERROR = 11,
  PPD_CONNECT_ERROR = 12,
  PPD_UNKNOWN_HOST = 13,
};

// The text of a result code; "Unknown error" for any other value.
const char *kppd_strerror(int code);

}  // namespace kiv
