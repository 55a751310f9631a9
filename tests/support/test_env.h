// Setting and removing environment variables from tests, on both platforms.
#pragma once

#include <cstdlib>
#include <string>

namespace kivtest {

// value nullptr removes the variable (on Windows an empty value does).
inline void set_env(const std::string &name, const char *value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value : "");
#else
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
#endif
}

inline void set_env(const std::string &name, const std::string &value) { set_env(name, value.c_str()); }

inline void unset_env(const std::string &name) { set_env(name, nullptr); }

}  // namespace kivtest
