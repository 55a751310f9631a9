#include "tresk/tresk_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>

namespace kiv {

bool tresk_parse_int(const char *text, int32_t *value) {
  if (!text) return false;
  char *end = nullptr;
  int saved = errno;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  errno = saved;
  if (end == text) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *value = static_cast<int32_t>(v);
  return true;
}

int64_t tresk_max_file_bytes(const char *setting) {
  if (!setting) return -1;
  const char *p = setting;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return -1;
  // Far above any file a fetch can hold (a length is 32 bits).
  constexpr int64_t ceiling = int64_t{1} << 40;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = std::min(ceiling, value * 10 + (*p - '0'));
  int shift = 0;
  switch (std::toupper(static_cast<unsigned char>(*p))) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    default: break;
  }
  if (shift) ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' || value <= 0) return -1;
  return std::min(ceiling, value << shift);
}

}  // namespace kiv
