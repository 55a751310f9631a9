// Logical lines of a PPD file and their split into name and value.
#include <cstdio>
#include <cstring>

#include "ppd/keldppdlib.h"

namespace {

// The split-copy buffer of result lines.
char g_split_copy[PPD_LINE_BUFFER];
constexpr std::size_t kSplitCopyMax = 2046;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_control_or_blank(char c) { return static_cast<unsigned char>(c) <= 32; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_include(const char *line) {
  static const char word[] = "include";
  for (std::size_t i = 0; i < 7; ++i)
    if (lower(line[i]) != word[i]) return false;
  return true;
}

int classify(const char *line) {
  if (line[0] == '[') return PPD_LINE_SECTION;
  if (line[0] == '\0' || line[0] == '!' || line[0] == '#') return PPD_LINE_EOF;
  if (starts_with_include(line)) return PPD_LINE_INCLUDE;
  return PPD_LINE_ENTRY;
}

void at_to_blank(char *name) {
  for (char *p = name; *p; ++p)
    if (*p == '@') *p = ' ';
}

// Assembles one logical line into buf; at_eof tells whether the file ended.
std::size_t assemble(char *buf, ppd_file *file, ppd_block *block, bool *at_eof) {
  std::size_t len = 0;
  bool continuing = false;
  buf[0] = '\0';
  *at_eof = false;
  for (;;) {
    std::size_t room = PPD_MAX_LINE + 1 - len;
    if (room <= 1) return len;
    char *piece = buf + len;
    if (!block->gets(file, piece, static_cast<int>(room))) {
      piece[0] = '\0';
      *at_eof = true;
      return len;
    }
    if (piece[0] == '!' || piece[0] == '#') {
      piece[0] = '\0';
      continue;
    }
    std::size_t n = std::strlen(piece);
    while (n > 0 && (piece[n - 1] == '\n' || piece[n - 1] == '\r')) piece[--n] = '\0';
    if (n > 0 && piece[n - 1] == '\\') {
      piece[--n] = '\0';
      len += n;
      continuing = true;
      continue;
    }
    while (n > 0 && is_blank(piece[n - 1])) piece[--n] = '\0';
    if (n == 0) {
      if (continuing) return len;
      continue;
    }
    return len + n;
  }
}

}  // namespace

int ppd_read_line(ppd_context *context, ppd_file *file, ppd_block *block) {
  char *buf = context->line_buffer;
  for (;;) {
    bool at_eof = false;
    std::size_t len = assemble(buf, file, block, &at_eof);
    // Continuations that assemble nothing (a lone backslash before an empty
    // line) are not the end of the file.
    if (len == 0 && !at_eof) continue;
    return classify(buf);
  }
}

void ppd_split_line(char *line, char **name, char **value) {
  if (line[0] == '[') {
    char *start = line + 1;
    while (is_blank(*start)) ++start;
    char *end = line + std::strlen(line) - 1;  // without the closing character
    if (end < start) end = start;
    while (end > start && is_blank(end[-1])) --end;
    *end = '\0';
    at_to_blank(start);
    *name = start;
    *value = nullptr;
    return;
  }
  char *start = line;
  while (*start && is_control_or_blank(*start)) ++start;
  char *rest;
  if (char *equals = std::strchr(start, '=')) {
    char *end = equals;
    while (end > start && is_control_or_blank(end[-1])) --end;
    rest = equals + 1;
    *end = '\0';
  } else {
    char *end = start;
    while (*end && !is_blank(*end)) ++end;
    rest = *end ? end + 1 : end;
    *end = '\0';
  }
  while (*rest && (is_blank(*rest) || *rest == '=')) ++rest;
  at_to_blank(start);
  *name = start;
  *value = rest;
}

void ppd_split_copy(const char *line, char **name, char **value) {
  std::size_t n = strnlen(line, kSplitCopyMax);
  std::memcpy(g_split_copy, line, n);
  g_split_copy[n] = '\0';
  ppd_split_line(g_split_copy, name, value);
}
