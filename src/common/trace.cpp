#include "common/trace.h"

#include <cstdarg>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

namespace kiv {

namespace {

constexpr int kThreshold = KELD_TRACE_RUN;
constexpr bool kMilliseconds = false;

// Lines of several threads are written one at a time; the default stream
// is chosen under the same lock.
std::mutex g_lock;
FILE *g_default_stream = nullptr;

const char *const kTags[] = {"[E] ", "[W] ", "[R] ", "[I] ", "[D] ", "[T] "};

int result_of(int level) { return level == KELD_TRACE_ERROR ? -1 : 0; }

// The stream to write to, or null when the line is not to be written. The
// caller holds the lock.
FILE *target_of(FILE *stream, int level) {
  if (!g_default_stream) g_default_stream = stdout;
  if (!stream) stream = g_default_stream;
  if (!stream || level > kThreshold) return nullptr;
  return stream;
}

}  // namespace

int keld_trace(FILE *stream, int level, const char *format, ...) {
  if (level < 0 || level > 5) return 0;
  // Formatted outside the lock; every line at or below the threshold has a
  // stream (the default one at least).
  if (level > kThreshold) return result_of(level);
  char message[KELD_TRACE_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts an over-long message at the buffer's end.
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  return keld_trace_line(stream, level, message);
}

int keld_trace_line(FILE *stream, int level, const char *text) {
  if (level < 0 || level > 5) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  FILE *out = target_of(stream, level);
  if (!out) return result_of(level);
  std::tm now;
  uint32_t ms = 0;
  plat::local_time_now(&now, &ms);
  char time[32];
  if (std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &now) == 0) time[0] = '\0';
  if (kMilliseconds)
    std::fprintf(out, "%s.%03d [%u] ", time, static_cast<int>(ms), plat::process_id());
  else
    std::fprintf(out, "%s [%u] ", time, plat::process_id());
  std::fprintf(out, "%s%s\n", kTags[level], text ? text : "");
  std::fflush(out);
  return result_of(level);
}

}  // namespace kiv
