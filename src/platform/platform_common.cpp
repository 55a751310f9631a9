// The parts of the platform layer that are the same on every system: the
// sleep, wait, network and file hooks, the read faults and the monotonic
// clock.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_os.h"

namespace kiv {

namespace plat {

namespace {
std::atomic<SleepHook> g_sleep_hook{nullptr};
std::atomic<WaitHook> g_wait_hook{nullptr};
std::atomic<const NetworkHook *> g_network_hook{nullptr};

std::atomic<const FileHook *> g_file_hook{nullptr};

bool is_localhost(const char *name) {
  static const char kName[] = "localhost";
  for (std::size_t i = 0; i < sizeof kName; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// Read faults. Tests set them between calls; the lock keeps a library thread
// that reads meanwhile from seeing half of a change.
std::mutex g_fault_lock;
long g_reads = 0;
long g_fault_at = 0;
ReadFault g_fault_kind = ReadFault::error;
bool g_fault_persistent = false;
File g_shrunk_file = invalid_file;  // the file a shrunk fault cut, and where
uint64_t g_shrunk_end = 0;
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

bool resolve_ipv4(const char *name, uint32_t *addr) {
  if (const NetworkHook *hook = network_hook()) return hook->resolve(name, addr);
  // "localhost" is the loopback address whatever the resolver or hosts file
  // says, and asking them would send the name off the machine on some set-ups.
  if (is_localhost(name)) return parse_ipv4("127.0.0.1", addr);
  return resolve_ipv4_system(name, addr);
}

const FileHook *set_file_hook(const FileHook *hook) { return g_file_hook.exchange(hook); }

const FileHook *file_hook() { return g_file_hook.load(); }

long read_file_at(File file, void *data, std::size_t size, uint64_t offset) {
  bool short_read = false;
  {
    std::lock_guard<std::mutex> lock(g_fault_lock);
    const long n = ++g_reads;
    const bool hit = g_fault_at > 0 && (g_fault_persistent ? n >= g_fault_at : n == g_fault_at);
    if (hit && g_fault_kind == ReadFault::shrunk) {
      g_shrunk_file = file;
      g_shrunk_end = offset;
    }
    if (file == g_shrunk_file) {
      if (offset >= g_shrunk_end) return 0;
      size = static_cast<std::size_t>(std::min<uint64_t>(size, g_shrunk_end - offset));
    }
    if (hit && g_fault_kind == ReadFault::error) {
      errno = EIO;
      return -1;
    }
    short_read = hit && g_fault_kind == ReadFault::short_read;
  }
  long n = os_read_file_at(file, data, size, offset);
  // Half of what there was: short also when the file has less than was asked.
  return short_read && n > 1 ? n / 2 : n;
}

void close_file(File file) {
  {
    std::lock_guard<std::mutex> lock(g_fault_lock);
    if (file == g_shrunk_file) g_shrunk_file = invalid_file;
  }
  os_close_file(file);
}

void read_fault_at(long n, ReadFault kind, bool persistent) {
  std::lock_guard<std::mutex> lock(g_fault_lock);
  g_reads = 0;
  g_fault_at = n;
  g_fault_kind = kind;
  g_fault_persistent = persistent;
  g_shrunk_file = invalid_file;
}

long read_count() {
  std::lock_guard<std::mutex> lock(g_fault_lock);
  return g_reads;
}

}  // namespace plat

}  // namespace kiv
