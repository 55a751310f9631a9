#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kiv {

namespace {

constexpr int32_t kThreshold = CMN_LOG_INFO;

std::mutex g_lock;
char g_line[4096];

const char *tag_of(uint32_t level) {
  switch (level) {
    case CMN_LOG_DEBUG: return "[B] ";
    case CMN_LOG_DIAG: return "[D] ";
    case CMN_LOG_INFO: return "[I] ";
    case CMN_LOG_WARN: return "[W] ";
    case CMN_LOG_ERROR: return "[E] ";
    default: return "";
  }
}

}  // namespace

int CmnLog(uint32_t level, const char *format, ...) {
  if (static_cast<int32_t>(level) < kThreshold) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  const char *tag = tag_of(level);
  std::size_t tag_len = std::strlen(tag);
  std::memcpy(g_line, tag, tag_len);
  va_list args;
  va_start(args, format);
  // The budget counts characters; the buffer also needs the NUL.
  const std::size_t room = CMN_LOG_LINE_BUDGET - tag_len;
  int n = std::vsnprintf(g_line + tag_len, room + 1, format, args);
  va_end(args);
  std::size_t len = tag_len + (n > 0 ? std::min(static_cast<std::size_t>(n), room) : 0);
  g_line[len++] = '\n';
  std::fwrite(g_line, 1, len, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace kiv
