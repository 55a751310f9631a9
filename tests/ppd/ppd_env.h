// Environment settings that are undone, and the PPD frame of a list of
// strings: for the PPD tests on every platform.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ppdtest {

// Sets and removes environment variables; the destructor restores them.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;
  EnvGuard &set(const std::string &name, const std::string &value);
  EnvGuard &unset(const std::string &name);

 private:
  void remember(const std::string &name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Clears every variable the PPD layer reads.
void clear_ppd_environment(EnvGuard &env);

// A frame of the PPD channel holding the given strings, each with its NUL.
std::string frame(const std::vector<std::string> &strings);

}  // namespace ppdtest
