#include "kivconf/entry.h"

#include <cstring>

#include "kivconf.h"

namespace {
constexpr std::size_t kLineMax = 4095;

// Space, or one of \t \n \v \f \r (9 to 13).
bool is_blank(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}
// The C locale's control characters; bytes above 127 are text.
bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 1 && u <= 31) || u == 127;
}
char *skip_blanks(char *p) {
  while (is_blank(*p)) ++p;
  return p;
}
// Moves end back over blanks, never before start.
char *trim_blanks(char *start, char *end) {
  while (end > start && is_blank(end[-1])) --end;
  return end;
}
}  // namespace

int32_t KIVParseLine(char *buffer, const char *line, char **key, char **value) {
  std::size_t n = strnlen(line, kLineMax);
  // The line may be a key or value handed out before, inside the buffer.
  std::memmove(buffer, line, n);
  buffer[n] = '\0';
  char *const eol = buffer + n;

  char *p = skip_blanks(buffer);
  if (*p == '\0' || *p == '#') return KIV_ENTRY_NONE;

  if (*p == '[') {
    char *name = skip_blanks(p + 1);
    auto *end = static_cast<char *>(std::memchr(name, ']', static_cast<std::size_t>(eol - name)));
    if (!end) end = eol;
    *trim_blanks(name, end) = '\0';
    *key = name;
    return KIV_ENTRY_SECTION;
  }

  char *end;
  // Lines are short: a plain loop finds the '=' sooner than memchr starts.
  char *eq = p;
  while (eq < eol && *eq != '=') ++eq;
  if (eq < eol) {
    end = trim_blanks(p, eq);
  } else {
    end = p;
    while (*end && !is_blank(*end)) ++end;
    if (*end == '\0') {
      *key = p;
      *value = end;
      return KIV_ENTRY_KEYVALUE;
    }
  }
  char *v = end + 1;
  *end = '\0';
  while (is_blank(*v) || *v == '=') ++v;
  if (*v == '"') ++v;
  char *tail = eol;
  while (tail > v && (is_blank(tail[-1]) || is_control(tail[-1]))) --tail;
  if (tail > v && tail[-1] == '"') --tail;
  *tail = '\0';
  *key = p;
  *value = v;
  return KIV_ENTRY_KEYVALUE;
}
