// Leveled messages to standard output. Only messages whose level is not below
// the threshold (info) are written; each line starts with the level's tag.
#pragma once

#include <cstdint>

namespace kiv {

enum : uint32_t {
  CMN_LOG_DEBUG = 1,  // "[B] "
  CMN_LOG_DIAG = 2,   // "[D] "
  CMN_LOG_INFO = 4,   // "[I] "
  CMN_LOG_WARN = 8,   // "[W] "
  CMN_LOG_ERROR = 16  // "[E] "
};

// Tag and text together hold at most this many characters; the rest is cut.
constexpr int CMN_LOG_LINE_BUDGET = 4046;

// Formats and writes one line under a process-wide lock. Returns 0.
int CmnLog(uint32_t level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace kiv
