#include "ptel/ptel_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/tambrixini.h"
#include "platform/platform.h"
#include "ptel/ptel_state.h"

namespace {
bool g_logging = false;
FILE *g_file = nullptr;
char g_name[PTEL_LOG_NAME_MAX + 1];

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
}  // namespace

bool pT_log_setup() {
  pT_log_close();
  g_logging = false;
  const char *name = CmnGetEnv("PTEL_LOG_FILE");
  if (!name) return true;
  if (std::strlen(name) > PTEL_LOG_NAME_MAX) return false;
  std::strcpy(g_name, name);
  g_logging = true;
  pT_log_reopen();
  return true;
}

void pT_log_reopen() {
  if (g_logging && !g_file) g_file = std::fopen(g_name, "a");
}

void pT_log_close() {
  if (g_file) {
    std::fclose(g_file);
    g_file = nullptr;
  }
}

void pT_log(const char *format, ...) {
  if (!g_file) return;
  std::fprintf(g_file, "%s: ", stamp());
  va_list args;
  va_start(args, format);
  std::vfprintf(g_file, format, args);
  va_end(args);
  std::fflush(g_file);
}

void pT_log_banner(const char *what) {
  if (!g_file) return;
  std::fputs("\n--------------\n", g_file);
  pT_log("%s\n", what);
}
