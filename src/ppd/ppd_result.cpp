#include "ppd/ppd_result.h"

namespace kiv {

const char *kppd_strerror(int code) {
  static const char *const texts[] = {
      "No error",
      "No such file",
      "Not enough memory",
      "No such key",
      "No such section",
      "Buffer too small",
      "Invalid buffer parameter",
      "Invalid file parameter",
      "Invalid section parameter",
      "Invalid key parameter",
      "No connection to PPD-Server",
      "Error creating communication socket",
      "Error connecting to PPD Server",
      "Invalid (unknown) hostname for PPD Server",
  };
  if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return "Unknown error";
  return texts[code];
}

}  // namespace kiv
