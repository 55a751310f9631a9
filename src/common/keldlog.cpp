#include "common/keldlog.h"

#include <cstdarg>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr int kThreshold = KELD_TRACE_RUN;
constexpr bool kMilliseconds = false;

FILE *g_default_stream = nullptr;
char g_message[KELD_TRACE_MESSAGE_SIZE];
char g_time[32];

const char *const kTags[] = {"[E] ", "[W] ", "[R] ", "[I] ", "[D] ", "[T] "};

int result_of(int level) { return level == KELD_TRACE_ERROR ? -1 : 0; }

// The stream to write to, or null when the line is not to be written.
FILE *target_of(FILE *stream, int level) {
  if (!g_default_stream) g_default_stream = stdout;
  if (!stream) stream = g_default_stream;
  if (!stream || level > kThreshold) return nullptr;
  return stream;
}

}  // namespace

int keld_trace(FILE *stream, int level, const char *format, ...) {
  if (level < 0 || level > 5) return 0;
  if (!target_of(stream, level)) return result_of(level);
  va_list args;
  va_start(args, format);
  // vsnprintf cuts an over-long message at the buffer's end.
  if (std::vsnprintf(g_message, sizeof g_message, format, args) < 0) g_message[0] = '\0';
  va_end(args);
  return keld_trace_line(stream, level, g_message);
}

int keld_trace_line(FILE *stream, int level, const char *text) {
  if (level < 0 || level > 5) return 0;
  FILE *out = target_of(stream, level);
  if (!out) return result_of(level);
  std::tm now;
  uint32_t ms = 0;
  plat::local_time_now(&now, &ms);
  if (std::strftime(g_time, sizeof g_time, "%Y-%m-%dT%H:%M:%S", &now) == 0) g_time[0] = '\0';
  if (kMilliseconds)
    std::fprintf(out, "%s.%03d [%u] ", g_time, static_cast<int>(ms), plat::process_id());
  else
    std::fprintf(out, "%s [%u] ", g_time, plat::process_id());
  std::fprintf(out, "%s%s\n", kTags[level], text ? text : "");
  std::fflush(out);
  return result_of(level);
}
