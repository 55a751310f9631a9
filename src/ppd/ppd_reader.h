// The local PPD file reader: finds a file along the search roots, reads it in
// logical lines (comments, continuations, section headers), follows include
// directives, and answers key and section questions into a section text
// buffer. Results are PPD result codes (0 = no error).
//
// The include mode and the root confinement are process-wide: set them before
// threads use the reader. The split-copy buffer is per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ppd/ppd_context.h"
#include "ppd/ppd_file.h"
#include "ppd/ppd_path.h"

namespace kiv {

// The process-wide include mode (PPD_INCLUDE_*), copied into a context when a
// request starts. READ: the named file is read in place of the directive;
// SKIP: directives are ignored; GET: the directive is returned as a name=value
// line; READGET: read, and marked by the directive and an "endinclude=" line.
extern uint32_t ppd_include_mode;

// Classes of ppd_read_line.
// PPD_LINE_ERROR: the line passed PPD_MAX_LONG_LINE characters, or memory
// ran out; the context's status is then 2.
enum { PPD_LINE_ERROR = -1, PPD_LINE_EOF = 0, PPD_LINE_ENTRY = 1, PPD_LINE_SECTION = 2, PPD_LINE_INCLUDE = 3 };

// A logical line of any length up to PPD_MAX_LONG_LINE characters is read
// whole: in the context's line buffer while it fits, else in a heap block
// that the request releases. A longer one fails the request (code 2), so
// that no tail of it is lost or read as a line of its own.
constexpr int PPD_MAX_LINE = 2045;           // characters the line buffer holds
constexpr int PPD_MAX_LONG_LINE = 1 << 20;
constexpr int PPD_MAX_INCLUDES = 15;   // include files open on top of the main file
// Include files one request reads in all, far above any real installation:
// files that include each other more than once cannot multiply the reading
// without end. Passing it fails the request (code 2) rather than dropping
// lines. A file already open in the include chain is not read again.
constexpr int PPD_MAX_INCLUDE_FILES = 4096;

// Reads the next logical line of file, through block, into context->line;
// returns PPD_LINE_*.
int ppd_read_line(ppd_context *context, ppd_file *file, ppd_block *block);
// Releases the heap block of a long line (done at the end of the file and by
// the readers).
void ppd_line_release(ppd_context *context);
// Cuts a line in place into name and value; value is null for a section header.
void ppd_split_line(char *line, char **name, char **value);
// ppd_split_line on the thread's copy of at most 2046 characters of line;
// name and value stay valid until the thread's next call.
void ppd_split_copy(const char *line, char **name, char **value);

// The section text buffer of a context.
uint32_t ppd_text_init(ppd_context *context);  // 0, or 2 without memory
uint32_t ppd_text_append(ppd_context *context, const char *line);  // the context's status
void ppd_text_release(ppd_context *context);

// The value of key in section (or, with key null, the names of every section)
// of a PPD file. On return *buffer holds a section text buffer owned by the
// caller (released with free) or null, and *length its used bytes.
uint32_t ppd_read_key(ppd_context *context, const char *directory, const char *file, const char *section,
                      const char *key, const char *default_value, char **buffer, int32_t *length);
// The entries of section as name=value lines; a name ending in '*' selects
// every section it prefixes, each announced by a "[name]" line.
uint32_t ppd_read_section(ppd_context *context, const char *directory, const char *file, const char *section,
                          char **buffer, int32_t *length);

// The same two readers on a main file that the request has found and opened
// already (opened null: it was found nowhere), with the search that found it
// for the include directives. The arguments are checked as above first.
uint32_t ppd_read_key_found(ppd_context *context, const char *directory, const char *file, ppd_search *search,
                            ppd_file *opened, const char *section, const char *key, const char *default_value,
                            char **buffer, int32_t *length);
uint32_t ppd_read_section_found(ppd_context *context, const char *directory, const char *file,
                                ppd_search *search, ppd_file *opened, const char *section, char **buffer,
                                int32_t *length);

}  // namespace kiv
