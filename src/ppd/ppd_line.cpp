// Logical lines of a PPD file and their split into name and value.
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"

namespace kiv {

namespace {

// The split-copy buffer of result lines, one per thread.
thread_local char t_split_copy[PPD_LINE_BUFFER];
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

// The logical line being assembled: the context's line buffer while the line
// fits it, then the context's heap block, which grows up to
// PPD_MAX_LONG_LINE characters.
class LineStore {
 public:
  explicit LineStore(ppd_context *context) : c_(context) {
    c_->line = c_->line_buffer;
    c_->line_buffer[0] = '\0';
  }
  char *data() const { return c_->line; }
  std::size_t length() const { return length_; }
  std::size_t capacity() const {
    return c_->line == c_->line_buffer ? sizeof c_->line_buffer : static_cast<std::size_t>(c_->long_line_capacity);
  }
  void add(std::size_t n) { length_ += n; }
  void cut(std::size_t n) {
    length_ = n;
    c_->line[n] = '\0';
  }
  // Room for one more character and its NUL; false when the line would pass
  // its limit or no memory is left.
  bool make_room() {
    if (capacity() - length_ >= 2) return true;
    // The characters, a line feed and the NUL.
    const std::size_t most = static_cast<std::size_t>(PPD_MAX_LONG_LINE) + 2;
    std::size_t now = capacity();
    if (now >= most) return false;
    std::size_t bigger = now * 2 < kFirstLongBlock ? kFirstLongBlock : now * 2;
    if (bigger > most) bigger = most;
    if (static_cast<std::size_t>(c_->long_line_capacity) < bigger) {
      void *block = kiv_realloc(c_->long_line, bigger);
      if (!block) return false;
      c_->long_line = static_cast<char *>(block);
      c_->long_line_capacity = static_cast<int32_t>(bigger);
    }
    if (c_->line == c_->line_buffer) std::memcpy(c_->long_line, c_->line_buffer, length_ + 1);
    c_->line = c_->long_line;
    return true;
  }

 private:
  static constexpr std::size_t kFirstLongBlock = 2 * PPD_LINE_BUFFER;
  ppd_context *c_;
  std::size_t length_ = 0;
};

enum class Physical { line, comment, end, failed };

// A piece that ends in a line feed, or is shorter than the room it had (the
// end of the file, or a zero byte, ended it), completes its physical line.
bool completes(const char *piece, std::size_t n, std::size_t room) {
  return (n > 0 && piece[n - 1] == '\n') || n + 1 < room;
}

// Reads on to the end of a physical line whose start has been dropped.
void skip_rest(ppd_file *file, ppd_block *block) {
  char scratch[512];
  while (char *piece = block->gets(file, scratch, sizeof scratch))
    if (completes(piece, std::strlen(piece), sizeof scratch)) return;
}

// Appends the next physical line, whatever its length, to the logical line.
// A comment line is read to its end and leaves nothing.
Physical read_physical(LineStore &out, ppd_file *file, ppd_block *block) {
  for (bool first = true;; first = false) {
    if (!out.make_room()) return Physical::failed;
    char *piece = out.data() + out.length();
    std::size_t room = out.capacity() - out.length();
    if (!block->gets(file, piece, static_cast<int>(room))) {
      piece[0] = '\0';
      return first ? Physical::end : Physical::line;
    }
    std::size_t n = std::strlen(piece);
    bool whole = completes(piece, n, room);
    if (first && (piece[0] == '!' || piece[0] == '#')) {
      piece[0] = '\0';
      if (!whole) skip_rest(file, block);
      return Physical::comment;
    }
    out.add(n);
    if (whole) return Physical::line;
  }
}

// Assembles one logical line: comments dropped, continuations joined,
// trailing line ends and blanks removed. False when the line would pass
// PPD_MAX_LONG_LINE characters or no memory is left; at_eof tells whether
// the file ended.
bool assemble(LineStore &out, ppd_file *file, ppd_block *block, bool *at_eof) {
  bool continuing = false;
  *at_eof = false;
  for (;;) {
    const std::size_t start = out.length();
    Physical got = read_physical(out, file, block);
    if (got == Physical::failed) return false;
    if (got == Physical::end) *at_eof = true;
    if (got != Physical::line) {
      out.cut(start);
      if (got == Physical::end) return true;
      continue;
    }
    const char *piece = out.data() + start;
    std::size_t n = out.length() - start;
    while (n > 0 && (piece[n - 1] == '\n' || piece[n - 1] == '\r')) --n;
    if (n > 0 && piece[n - 1] == '\\') {
      out.cut(start + n - 1);
      continuing = true;
      continue;
    }
    while (n > 0 && is_blank(piece[n - 1])) --n;
    out.cut(start + n);
    if (n > 0 || continuing) return true;
  }
}

}  // namespace

int ppd_read_line(ppd_context *context, ppd_file *file, ppd_block *block) {
  for (;;) {
    LineStore out(context);
    bool at_eof = false;
    if (!assemble(out, file, block, &at_eof)) {
      out.cut(0);
      context->status = PPD_NO_MEMORY;
      return PPD_LINE_ERROR;
    }
    // Continuations that assemble nothing (a lone backslash before an empty
    // line) are not the end of the file.
    if (out.length() == 0 && !at_eof) continue;
    int kind = classify(out.data());
    if (kind == PPD_LINE_EOF) ppd_line_release(context);
    return kind;
  }
}

void ppd_line_release(ppd_context *context) {
  kiv_free(context->long_line);
  context->long_line = nullptr;
  context->long_line_capacity = 0;
  context->line = context->line_buffer;
  context->line_buffer[0] = '\0';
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
  std::memcpy(t_split_copy, line, n);
  t_split_copy[n] = '\0';
  ppd_split_line(t_split_copy, name, value);
}

}  // namespace kiv
