// Time hooks for network tests: nothing sleeps or waits for real.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kivtest {

// While alive, every plat::sleep_ms is recorded and skipped.
class SleepRecorder {
 public:
  SleepRecorder();
  ~SleepRecorder();
  std::vector<uint32_t> sleeps() const;
};

// While alive, every bounded wait of the platform layer is recorded. A wait
// first lets the active scripted peer settle (answer what it was sent), then
// waits at most cap_ms for real, so that whether data is there is decided by
// the script, not by timing.
class WaitRecorder {
 public:
  explicit WaitRecorder(int cap_ms = 0);
  ~WaitRecorder();
  std::vector<int> waits() const;  // milliseconds asked for, in order
  void clear();
  void set_cap(int cap_ms);
};

}  // namespace kivtest
