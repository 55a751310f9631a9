// The parts of the platform layer that are the same on every system: the
// sleep, wait, network and file hooks and the monotonic clock.
#include <atomic>
#include <chrono>

#include "platform/platform.h"
#include "platform/platform_os.h"

namespace plat {

namespace {
std::atomic<SleepHook> g_sleep_hook{nullptr};
std::atomic<WaitHook> g_wait_hook{nullptr};
std::atomic<const NetworkHook *> g_network_hook{nullptr};
std::atomic<const FileHook *> g_file_hook{nullptr};
}  // namespace

SleepHook set_sleep_hook(SleepHook hook) { return g_sleep_hook.exchange(hook); }

void sleep_ms(uint32_t milliseconds) {
  if (SleepHook hook = g_sleep_hook.load()) {
    hook(milliseconds);
    return;
  }
  os_sleep_ms(milliseconds);
}

WaitHook set_wait_hook(WaitHook hook) { return g_wait_hook.exchange(hook); }

int effective_wait_ms(int milliseconds) {
  if (WaitHook hook = g_wait_hook.load()) return hook(milliseconds);
  return milliseconds;
}

uint64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const NetworkHook *set_network_hook(const NetworkHook *hook) { return g_network_hook.exchange(hook); }

const NetworkHook *network_hook() { return g_network_hook.load(); }

const FileHook *set_file_hook(const FileHook *hook) { return g_file_hook.exchange(hook); }

const FileHook *file_hook() { return g_file_hook.load(); }

}  // namespace plat
