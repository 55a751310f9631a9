#include "tresk/tresk_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
