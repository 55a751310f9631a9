#include "model/entry.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kivconf.h"

namespace kiv {

namespace {
constexpr std::size_t kLineMax = 4095;

// Space, or one of \t \n \v \f \r (9 to 13).
bool is_blank(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}
// Blanks and control characters together: the bytes 1 to 32. Control
// characters are the bytes 1 to 31; DEL (127) and the bytes above it are text.
bool is_blank_or_control(char c) { return static_cast<unsigned char>(c) - 1u < 32u; }
char *skip_blanks(char *p) {
  while (is_blank(*p)) ++p;
  return p;
}
// Moves end back over blanks, never before start.
char *trim_blanks(char *start, char *end) {
  while (end > start && is_blank(end[-1])) --end;
  return end;
}
// The position of the first c in [from, end), or end. Whole words are read
// while they lie inside the range, so that no byte beyond it is touched.
const char *find_byte(const char *from, const char *end, char c) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101u;
    const uint64_t pattern = ones * static_cast<unsigned char>(c);
    for (; end - from >= static_cast<std::ptrdiff_t>(sizeof(uint64_t)); from += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, from, sizeof word);
      uint64_t x = word ^ pattern;
      // A byte of x is zero where the word holds c; the lowest flag is exact.
      uint64_t found = (x - ones) & ~x & (ones << 7);
      if (found) return from + std::countr_zero(found) / 8;
    }
  }
  while (from < end && *from != c) ++from;
  return from;
}

// The first c in the buffer's copy of the line between from and eol, or
// null; searched in the line itself, which was just read, rather than in
// the copy just written.
char *find_in_line(const char *line, char *buffer, char *from, char *eol, char c) {
  const char *at = find_byte(line + (from - buffer), line + (eol - buffer), c);
  return at == line + (eol - buffer) ? nullptr : buffer + (at - line);
}

// Copies the line (at most kLineMax bytes) into the buffer, terminated, and
// returns its length. Short lines, the most common, are copied by two
// overlapping moves of a fixed size that read only the line's own bytes.
std::size_t copy_line(char *buffer, const char *line) {
  std::size_t n = strnlen(line, kLineMax);
  // The line may be a key or value handed out before, inside the buffer.
  const bool inside = line >= buffer && line < buffer + kLineMax + 1;
  if (inside || n > 32) {
    std::memmove(buffer, line, n);
  } else if (n >= 16) {
    std::memcpy(buffer, line, 16);
    std::memcpy(buffer + n - 16, line + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(buffer, line, 8);
    std::memcpy(buffer + n - 8, line + n - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) buffer[i] = line[i];
  }
  buffer[n] = '\0';
  return n;
}

}  // namespace

int32_t KIVParseLine(char *buffer, const char *line, char **key, char **value) {
  std::size_t n = copy_line(buffer, line);
  // A line inside the buffer has just been moved: only the copy is whole.
  const char *source = line >= buffer && line < buffer + kLineMax + 1 ? buffer : line;
  char *const eol = buffer + n;

  char *p = skip_blanks(buffer);
  if (*p == '\0' || *p == '#') return KIV_ENTRY_NONE;

  if (*p == '[') {
    char *name = skip_blanks(p + 1);
    char *end = find_in_line(source, buffer, name, eol, ']');
    if (!end) end = eol;
    *trim_blanks(name, end) = '\0';
    *key = name;
    return KIV_ENTRY_SECTION;
  }

  char *end;
  char *eq = find_in_line(source, buffer, p, eol, '=');
  if (eq) {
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
  while (tail > v && is_blank_or_control(tail[-1])) --tail;
  if (tail > v && tail[-1] == '"') --tail;
  *tail = '\0';
  *key = p;
  *value = v;
  return KIV_ENTRY_KEYVALUE;
}

}  // namespace kiv
