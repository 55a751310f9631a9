// The two local readers: a key's value (or the section names) and a section's
// entries, with include directives followed through a stack of open files.
#include "ppd/ppd_reader.h"

#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "ppd/ppd_result.h"

namespace kiv {

uint32_t ppd_include_mode = PPD_INCLUDE_READ;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignore_case(const char *text, const char *prefix, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (lower(text[i]) != lower(prefix[i]) || !text[i]) return false;
  return true;
}

bool equal_ignore_case(const char *a, const char *b) {
  std::size_t n = std::strlen(b);
  return std::strlen(a) == n && starts_with_ignore_case(a, b, n);
}

// Which sections a request reads: a name with a trailing '*' is a prefix; '*'
// alone (or, for the key reader, no name) also takes the lines before the
// first header.
struct Selection {
  const char *name = nullptr;  // null: every section
  std::size_t length = 0;      // compared characters (without the '*')
  bool prefix = false;
  bool before_first_header = false;

  explicit Selection(const char *section) : name(section) {
    if (!section) {
      before_first_header = true;
      return;
    }
    length = std::strlen(section);
    if (length > 0 && section[length - 1] == '*') {
      prefix = true;
      --length;
      before_first_header = length == 0;
    }
  }
  bool matches(const char *header) const {
    if (!name) return true;
    if (prefix) return starts_with_ignore_case(header, name, length);
    return equal_ignore_case(header, name);
  }
};

// The main file at the bottom, at most PPD_MAX_INCLUDES included files above,
// all read through one block.
class Reader {
 public:
  Reader(ppd_context *context, const char *directory, ppd_search *search, ppd_file *main)
      : context_(context), directory_(directory), search_(search) {
    files_[0].take(*main);
    if (!files_[0].id(&ids_[0])) ids_[0] = {};
  }
  ~Reader() { ppd_line_release(context_); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // A file could not be read to its end: the request has no result.
  bool failed() const { return failed_; }

  // The next section header or entry, split into the context's split buffer;
  // PPD_LINE_EOF at the end of the main file, and at once when a file fails.
  int next(char **name, char **value) {
    for (;;) {
      int kind = ppd_read_line(context_, &files_[top_], &block_);
      // A line past its limit has failed the request (code 2), and so has a
      // file that could not be read to its end (code 7).
      if (kind == PPD_LINE_ERROR) return PPD_LINE_EOF;
      if (files_[top_].failed()) {
        failed_ = true;
        context_->status = PPD_INVALID_FILE;
        return PPD_LINE_EOF;
      }
      if (kind == PPD_LINE_EOF) {
        if (top_ == 0) return PPD_LINE_EOF;
        files_[top_--].close();
        if (context_->include_mode == PPD_INCLUDE_READGET) {
          split("endinclude=", name, value);
          return PPD_LINE_ENTRY;
        }
        continue;
      }
      split(context_->line, name, value);
      if (kind != PPD_LINE_INCLUDE) return kind;
      switch (context_->include_mode) {
        case PPD_INCLUDE_SKIP:
          continue;
        case PPD_INCLUDE_GET:
          return PPD_LINE_ENTRY;
        default:
          if (top_ == PPD_MAX_INCLUDES || !search_->open(directory_, *value, &files_[top_ + 1])) continue;
          if (!files_[top_ + 1].id(&ids_[top_ + 1]) || in_chain(ids_[top_ + 1])) {
            // A file that is already being read would include itself.
            files_[top_ + 1].close();
            continue;
          }
          if (opened_ == PPD_MAX_INCLUDE_FILES) {
            // Expansion past any real installation: fail rather than drop lines.
            files_[top_ + 1].close();
            context_->status = PPD_NO_MEMORY;
            return PPD_LINE_EOF;
          }
          ++top_;
          ++opened_;
          if (context_->include_mode == PPD_INCLUDE_READGET) return PPD_LINE_ENTRY;
          continue;
      }
    }
  }

 private:
  // A line too long for the split buffer can only be the context's own
  // line, which is cut in place.
  void split(const char *line, char **name, char **value) {
    std::size_t n = std::strlen(line);
    if (n >= sizeof context_->split_buffer) {
      ppd_split_line(context_->line, name, value);
      return;
    }
    std::memcpy(context_->split_buffer, line, n + 1);
    ppd_split_line(context_->split_buffer, name, value);
  }

  bool in_chain(const plat::FileId &id) const {
    for (int i = 0; i <= top_; ++i)
      if (ids_[i].volume == id.volume && ids_[i].index == id.index) return true;
    return false;
  }

  ppd_context *context_;
  const char *directory_;
  ppd_search *search_;
  ppd_file files_[PPD_MAX_INCLUDES + 1];
  plat::FileId ids_[PPD_MAX_INCLUDES + 1] = {};  // of the files open, for cycles
  ppd_block block_;
  int top_ = 0;
  int opened_ = 0;  // include files opened by this request
  bool failed_ = false;
};

uint32_t fail(ppd_context *context, uint32_t code) {
  context->status = code;
  return code;
}

// Hands the buffer (null when none) to the caller; the context keeps no
// pointer to it.
uint32_t hand_over(ppd_context *context, char **buffer, int32_t *length) {
  *buffer = context->text;
  *length = context->text ? context->text_used : 0;
  context->text = nullptr;
  context->text_capacity = 0;
  context->text_growth = 0;
  return context->status;
}

// Appends the line a b c. A line too long for the stack is put together
// in a block of its own.
uint32_t append_joined(ppd_context *context, const char *a, const char *b, const char *c) {
  char small[2 * PPD_LINE_BUFFER + 2];
  const std::size_t na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
  const std::size_t n = na + nb + nc;
  char *line = n < sizeof small ? small : static_cast<char *>(kiv_malloc(n + 1));
  if (!line) {
    context->status = PPD_NO_MEMORY;
    return context->status;
  }
  std::memcpy(line, a, na);
  std::memcpy(line + na, b, nb);
  std::memcpy(line + na + nb, c, nc);
  line[n] = '\0';
  uint32_t status = ppd_text_append(context, line);
  if (line != small) kiv_free(line);
  return status;
}

// The request's result, unless a file failed while it was read: the Parts
// know no read error, so that is a file that cannot be read, with no buffer.
uint32_t finish(const Reader &reader, ppd_context *context, char **buffer, int32_t *length) {
  if (reader.failed()) {
    ppd_text_release(context);
    return fail(context, PPD_INVALID_FILE);
  }
  return hand_over(context, buffer, length);
}

void read_section_names(Reader &reader, ppd_context *context) {
  char *name, *value;
  int kind;
  while ((kind = reader.next(&name, &value)) != PPD_LINE_EOF) {
    if (kind != PPD_LINE_SECTION) continue;
    uint32_t status = ppd_text_append(context, name);
    if (status == PPD_NO_MEMORY || status == PPD_BUFFER_TOO_SMALL) return;
  }
}

void read_key_value(Reader &reader, ppd_context *context, const char *section, const char *key,
                    const char *default_value) {
  const Selection selection(section);
  bool selected = selection.before_first_header;
  bool found = false;
  char *name, *value;
  int kind;
  while ((kind = reader.next(&name, &value)) != PPD_LINE_EOF) {
    if (kind == PPD_LINE_SECTION) {
      selected = selection.matches(name);
      continue;
    }
    if (!selected || !equal_ignore_case(name, key)) continue;
    found = true;
    if (ppd_text_append(context, value) != PPD_OK || !selection.prefix) return;
  }
  if (context->status != PPD_OK) return;  // the reading failed
  if (!found && !selection.prefix && ppd_text_append(context, default_value) == PPD_OK)
    context->status = PPD_NO_KEY;
}

}  // namespace

uint32_t ppd_read_key(ppd_context *context, const char *directory, const char *file, const char *section,
                      const char *key, const char *default_value, char **buffer, int32_t *length) {
  ppd_search search;
  ppd_file main;
  bool found = file && file[0] && buffer && length && search.open(directory, file, &main);
  return ppd_read_key_found(context, directory, file, &search, found ? &main : nullptr, section, key,
                            default_value, buffer, length);
}

uint32_t ppd_read_section(ppd_context *context, const char *directory, const char *file, const char *section,
                          char **buffer, int32_t *length) {
  ppd_search search;
  ppd_file main;
  bool found = file && buffer && length && search.open(directory, file, &main);
  return ppd_read_section_found(context, directory, file, &search, found ? &main : nullptr, section, buffer,
                                length);
}

uint32_t ppd_read_key_found(ppd_context *context, const char *directory, const char *file, ppd_search *search,
                            ppd_file *opened, const char *section, const char *key, const char *default_value,
                            char **buffer, int32_t *length) {
  context->status = PPD_OK;
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!file || !file[0]) return fail(context, PPD_INVALID_FILE);
  if (!buffer || !length) return fail(context, PPD_INVALID_BUFFER);
  if (!opened) return fail(context, PPD_NO_FILE);
  Reader reader(context, directory, search, opened);
  if (ppd_text_init(context) != PPD_OK) return fail(context, PPD_NO_MEMORY);
  if (!key) {
    read_section_names(reader, context);
  } else if (!default_value) {
    ppd_text_release(context);
    return fail(context, PPD_INVALID_KEY);
  } else {
    read_key_value(reader, context, section, key, default_value);
  }
  return finish(reader, context, buffer, length);
}

uint32_t ppd_read_section_found(ppd_context *context, const char *directory, const char *file,
                                ppd_search *search, ppd_file *opened, const char *section, char **buffer,
                                int32_t *length) {
  context->status = PPD_OK;
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!buffer || !length) return fail(context, PPD_INVALID_BUFFER);
  if (!file) return fail(context, PPD_INVALID_FILE);
  if (!opened) return fail(context, PPD_NO_FILE);
  Reader reader(context, directory, search, opened);
  if (ppd_text_init(context) != PPD_OK) return fail(context, PPD_NO_MEMORY);
  const Selection selection(section ? section : "*");
  bool selected = selection.before_first_header;
  bool found = selected;
  bool found_exact = false;
  char *name, *value;
  int kind;
  while ((kind = reader.next(&name, &value)) != PPD_LINE_EOF) {
    uint32_t status;
    if (kind == PPD_LINE_SECTION) {
      if (selection.matches(name)) {
        selected = found = true;
        if (!selection.prefix) {
          found_exact = true;
          continue;
        }
        status = append_joined(context, "[", name, "]");
      } else {
        selected = false;
        if (found_exact) break;
        continue;
      }
    } else if (!selected) {
      continue;
    } else {
      status = append_joined(context, name, "=", value);
    }
    // After a failed enlargement the lines that fitted stay, and reading ends.
    if (status != PPD_OK) break;
  }
  if (!found && context->status == PPD_OK) {
    ppd_text_release(context);
    context->status = PPD_NO_SECTION;
  }
  return finish(reader, context, buffer, length);
}

}  // namespace kiv
