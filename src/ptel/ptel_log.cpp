#include "ptel/ptel_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/settings.h"
#include "platform/platform.h"
#include "ptel/ptel_state.h"

namespace kiv {

namespace {

// Switch, file and name; every use holds the lock.
struct LogFile {
  std::mutex lock;
  bool logging = false;
  FILE *file = nullptr;
  char name[PTEL_LOG_NAME_MAX + 1] = {};

  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }
  void open() {
    if (logging && !file) file = plat::open_log(name);
  }
  ~LogFile() { close(); }
} g_log;

// Whether this thread is inside a connect, read or wait.
thread_local bool t_writing = false;

// Keeps the caller's errno across the log's own calls.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

const char *stamp() {
  pTel_state &st = pT_state();
  std::tm t{};
  uint32_t ms;
  plat::local_time_now(&t, &ms);
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(st.stamp, sizeof st.stamp, "%02u.%02u.%04u %02u:%02u:%02u", two(t.tm_mday), two(t.tm_mon + 1),
                static_cast<unsigned>(t.tm_year + 1900) % 10000u, two(t.tm_hour), two(t.tm_min), two(t.tm_sec));
  return st.stamp;
}

void write_line(const char *format, va_list args) {
  std::fprintf(g_log.file, "%s: ", stamp());
  std::vfprintf(g_log.file, format, args);
  std::fflush(g_log.file);
}

}  // namespace

bool pT_log_setup() {
  KeepErrno keep;
  const char *name = CmnGetEnv("PTEL_LOG_FILE");
  std::lock_guard<std::mutex> guard(g_log.lock);
  g_log.close();
  g_log.logging = false;
  t_writing = true;
  if (!name) return true;
  if (std::strlen(name) > PTEL_LOG_NAME_MAX) return false;
  std::strcpy(g_log.name, name);
  g_log.logging = true;
  g_log.open();
  return true;
}

void pT_log_begin() {
  KeepErrno keep;
  t_writing = true;
  std::lock_guard<std::mutex> guard(g_log.lock);
  g_log.open();
}

void pT_log_end() { t_writing = false; }

void pT_log(const char *format, ...) {
  if (!t_writing) return;
  KeepErrno keep;
  std::lock_guard<std::mutex> guard(g_log.lock);
  if (!g_log.file) return;
  va_list args;
  va_start(args, format);
  write_line(format, args);
  va_end(args);
}

void pT_log_banner(const char *what) {
  if (!t_writing) return;
  KeepErrno keep;
  std::lock_guard<std::mutex> guard(g_log.lock);
  if (!g_log.file) return;
  std::fputs("\n--------------\n", g_log.file);
  std::fprintf(g_log.file, "%s: %s\n", stamp(), what);
  std::fflush(g_log.file);
}

}  // namespace kiv
