#include "ppd/ppd_frame.h"

#include <cstdio>
#include <cstring>

namespace kiv {

void ppd_frame_header(char *out, int body_length) {
  char text[PPD_FRAME_HEADER + 8] = {};
  std::snprintf(text, sizeof text, "%5d", body_length);
  std::memset(out, 0, PPD_FRAME_HEADER);
  // A body never exceeds 4096 bytes, so "%5d" always fills exactly five bytes.
  std::memcpy(out, text, 5);
}

int ppd_frame_body_length(const char *header) {
  int i = 0;
  while (i < PPD_FRAME_HEADER && (header[i] == ' ' || (header[i] >= '\t' && header[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < PPD_FRAME_HEADER && (header[i] == '+' || header[i] == '-')) negative = header[i++] == '-';
  long value = 0;
  int digits = 0;
  while (i < PPD_FRAME_HEADER && header[i] >= '0' && header[i] <= '9') {
    value = value * 10 + (header[i] - '0');
    if (value > PPD_FRAME_MAX_RECV_BODY) return -1;
    ++i;
    ++digits;
  }
  if (digits == 0 || (negative && value != 0)) return -1;
  return static_cast<int>(value);
}

int ppd_frame_string_length(const char *body, int available) {
  if (available <= 0) return -1;
  const void *end = std::memchr(body, '\0', static_cast<std::size_t>(available));
  if (!end) return -1;
  return static_cast<int>(static_cast<const char *>(end) - body);
}

}  // namespace kiv
