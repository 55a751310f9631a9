#include "time_limits.h"

#include <cstdlib>
#include <string>

void apply_time_limits(uint32_t seconds) {
  if (seconds == 0) return;
  const std::string value = std::to_string(seconds);
  for (const char *name : kTimeLimitSettings) {
    // What the caller set stays, also a value that switches a limit off.
    if (std::getenv(name)) continue;
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 0);
#endif
  }
}
