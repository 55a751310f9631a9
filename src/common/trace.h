// Diagnostic trace of the PPD layer: one line per call, stamped with the local
// time and the process id, to the given stream or, for none, standard output.
// Levels above the threshold (run) are dropped. Any thread may call: lines
// are written one at a time.
#pragma once

#include <cstdio>

namespace kiv {

enum {
  KELD_TRACE_ERROR = 0,  // "[E] "
  KELD_TRACE_WARN = 1,   // "[W] "
  KELD_TRACE_RUN = 2,    // "[R] "
  KELD_TRACE_INFO = 3,   // "[I] "
  KELD_TRACE_DEBUG = 4,  // "[D] "
  KELD_TRACE_TRACE = 5   // "[T] "
};

// A formatted message longer than this many bytes (less its NUL) is cut.
constexpr int KELD_TRACE_MESSAGE_SIZE = 8096;

// Both return -1 for level 0 and 0 for every other level, written or not.
int keld_trace(FILE *stream, int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int keld_trace_line(FILE *stream, int level, const char *text);

}  // namespace kiv
