// Process environment and time hooks for the end-to-end tests: settings are
// set for one test and restored after it; every sleep and every wait the
// library makes is recorded, so a test can prove it never sat in a retry
// pause or a polling back-off.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "../support/debug_capture.h"

namespace e2e {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

  void set(const std::string &name, const std::string &value);
  void unset(const std::string &name);

 private:
  void remember(const std::string &name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Installs the recording hooks for its lifetime.
class TimeRecorder {
 public:
  TimeRecorder();
  ~TimeRecorder();
  TimeRecorder(const TimeRecorder &) = delete;
  TimeRecorder &operator=(const TimeRecorder &) = delete;

  int sleeps() const;
  // Bounded waits of the polling back-off's lengths (0.2 s to 3.2 s).
  int backoff_waits() const;
};

// The library's debugger output during one test: captured in a file on
// Linux, read from Wine's report of the real debugger output on Windows.
class DebugOutput {
 public:
  explicit DebugOutput(ScopedEnv &env, const std::string &path);
  std::string text() const;
  void clear();

 private:
#ifdef _WIN32
  kivtest::DebugCapture capture_;
#else
  std::string path_;
#endif
};

}  // namespace e2e
