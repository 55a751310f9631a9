#include "test_env.h"

#include <atomic>
#include <cstdlib>

#include "installation.h"
#include "platform/hooks.h"
#include "platform/platform.h"

using namespace kiv;

namespace e2e {

namespace {
std::atomic<int> g_sleeps{0};
std::atomic<int> g_backoff_waits{0};

void record_sleep(uint32_t) { ++g_sleeps; }

int record_wait(int milliseconds) {
  if (milliseconds >= 200 && milliseconds <= 3200) ++g_backoff_waits;
  return milliseconds;
}
}  // namespace

ScopedEnv::~ScopedEnv() {
  for (const auto &[name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string &name) {
  if (saved_.count(name)) return;
  const char *old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string &name, const std::string &value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string &name) {
  remember(name);
  unsetenv(name.c_str());
}

TimeRecorder::TimeRecorder() {
  g_sleeps = 0;
  g_backoff_waits = 0;
  plat::set_sleep_hook(record_sleep);
  plat::set_wait_hook(record_wait);
}

TimeRecorder::~TimeRecorder() {
  plat::set_sleep_hook(nullptr);
  plat::set_wait_hook(nullptr);
}

int TimeRecorder::sleeps() const { return g_sleeps; }
int TimeRecorder::backoff_waits() const { return g_backoff_waits; }

#ifdef _WIN32
DebugOutput::DebugOutput(ScopedEnv &, const std::string &) {}
std::string DebugOutput::text() const { return capture_.text(); }
void DebugOutput::clear() { capture_.clear(); }
#else
DebugOutput::DebugOutput(ScopedEnv &env, const std::string &path) : path_(path) {
  write_file(path_, "");
  env.set("KIV_DEBUG_OUTPUT", path_);
}

std::string DebugOutput::text() const { return read_file(path_); }
void DebugOutput::clear() { write_file(path_, ""); }
#endif

}  // namespace e2e
