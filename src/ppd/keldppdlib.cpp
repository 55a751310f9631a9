// The two local readers: a key's value (or the section names) and a section's
// entries, with include directives followed through a stack of open files.
#include "ppd/keldppdlib.h"

#include <cstdio>
#include <cstring>

#include "ppd/ppd_result.h"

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
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next section header or entry, split into the context's split buffer;
  // PPD_LINE_EOF at the end of the main file.
  int next(char **name, char **value) {
    for (;;) {
      int kind = ppd_read_line(context_, &files_[top_], &block_);
      if (kind == PPD_LINE_EOF) {
        if (top_ == 0) return PPD_LINE_EOF;
        files_[top_--].close();
        if (context_->include_mode == PPD_INCLUDE_READGET) {
          split("endinclude=", name, value);
          return PPD_LINE_ENTRY;
        }
        continue;
      }
      split(context_->line_buffer, name, value);
      if (kind != PPD_LINE_INCLUDE) return kind;
      switch (context_->include_mode) {
        case PPD_INCLUDE_SKIP:
          continue;
        case PPD_INCLUDE_GET:
          return PPD_LINE_ENTRY;
        default:
          if (top_ < PPD_MAX_INCLUDES && opened_ < PPD_MAX_INCLUDE_FILES &&
              search_->open(directory_, *value, &files_[top_ + 1])) {
            ++top_;
            ++opened_;
            if (context_->include_mode == PPD_INCLUDE_READGET) return PPD_LINE_ENTRY;
          }
          continue;
      }
    }
  }

 private:
  void split(const char *line, char **name, char **value) {
    std::size_t n = strnlen(line, sizeof context_->split_buffer - 2);
    std::memcpy(context_->split_buffer, line, n);
    context_->split_buffer[n] = '\0';
    ppd_split_line(context_->split_buffer, name, value);
  }

  ppd_context *context_;
  const char *directory_;
  ppd_search *search_;
  ppd_file files_[PPD_MAX_INCLUDES + 1];
  ppd_block block_;
  int top_ = 0;
  int opened_ = 0;  // include files opened by this request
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
  return hand_over(context, buffer, length);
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
  char line[2 * PPD_LINE_BUFFER + 2];
  char *name, *value;
  int kind;
  while ((kind = reader.next(&name, &value)) != PPD_LINE_EOF) {
    if (kind == PPD_LINE_SECTION) {
      if (selection.matches(name)) {
        selected = found = true;
        if (!selection.prefix) {
          found_exact = true;
          continue;
        }
        std::snprintf(line, sizeof line, "[%s]", name);
      } else {
        selected = false;
        if (found_exact) break;
        continue;
      }
    } else if (!selected) {
      continue;
    } else {
      std::snprintf(line, sizeof line, "%s=%s", name, value);
    }
    // After a failed enlargement the lines that fitted stay, and reading ends.
    if (ppd_text_append(context, line) != PPD_OK) break;
  }
  if (!found) {
    ppd_text_release(context);
    context->status = PPD_NO_SECTION;
  }
  return hand_over(context, buffer, length);
}
