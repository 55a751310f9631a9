#include "ppd_env.h"

#include <cstdio>
#include <cstdlib>

namespace ppdtest {

namespace {

void put(const std::string &name, const std::optional<std::string> &value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
#endif
}

}  // namespace

EnvGuard::~EnvGuard() {
  for (const auto &[name, value] : saved_) put(name, value);
}

void EnvGuard::remember(const std::string &name) {
  if (saved_.count(name)) return;
  const char *old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

EnvGuard &EnvGuard::set(const std::string &name, const std::string &value) {
  remember(name);
  put(name, value);
  return *this;
}

EnvGuard &EnvGuard::unset(const std::string &name) {
  remember(name);
  put(name, std::nullopt);
  return *this;
}

void clear_ppd_environment(EnvGuard &env) {
  for (const char *name : {"KELDPPDHOST", "KELDPPDALTHOST", "KPPD_PORT", "KELDPPDKEEP", "KELDPLOTPPD",
                           "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"})
    env.unset(name);
}

std::string frame(const std::vector<std::string> &strings) {
  std::string body;
  for (const std::string &s : strings) {
    body += s;
    body += '\0';
  }
  char header[16];
  std::snprintf(header, sizeof header, "%5d", static_cast<int>(body.size()));
  return std::string(header, 5) + std::string(3, '\0') + body;
}

}  // namespace ppdtest
