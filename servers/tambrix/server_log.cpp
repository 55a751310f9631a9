#include "server_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tbxsrv {

namespace {
LogLevel g_level = LogLevel::normal;
}

void set_log_level(LogLevel level) { g_level = level; }

bool log_enabled(LogLevel level) { return level != LogLevel::quiet && level <= g_level; }

void log_line(LogLevel level, const char *format, ...) {
  if (!log_enabled(level)) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm_utc{};
  gmtime_r(&now, &tm_utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Names and commands come from clients: no control byte reaches the log.
  for (char *c = text; *c; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
  }
  std::fprintf(stderr, "%s tambrix-server: %s\n", stamp, text);
  std::fflush(stderr);
}

}  // namespace tbxsrv
