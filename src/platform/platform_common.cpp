// The parts of the platform layer that are the same on every system: the
// sleep, wait, network, file and storage hooks and the monotonic clock.
#include <atomic>
#include <chrono>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "platform/platform_os.h"

namespace kiv {

namespace plat {

namespace {
std::atomic<SleepHook> g_sleep_hook{nullptr};
std::atomic<WaitHook> g_wait_hook{nullptr};
std::atomic<const NetworkHook *> g_network_hook{nullptr};

std::atomic<const FileHook *> g_file_hook{nullptr};
std::atomic<const StorageHook *> g_storage_hook{nullptr};

bool is_localhost(const char *name) {
  static const char kName[] = "localhost";
  for (std::size_t i = 0; i < sizeof kName; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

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

int connect_within(Socket s, uint32_t addr, uint16_t port, int timeout_ms) {
  if (timeout_ms < 0) return connect_ipv4(s, addr, port);
  if (set_nonblocking(s, true) != 0) return -1;
  int result = connect_ipv4(s, addr, port);
  int err = result == 0 ? 0 : socket_error();
  if (err == sock_would_block || err == sock_in_progress) {
    Ready ready{true, true, true};
    // A refused connect shows as ready; only its pending error tells.
    if (select_one(s, &ready, timeout_ms) > 0) {
      err = pending_error(s);
      if (err == 0 && ready.except) err = sock_peer_closed;
    } else {
      err = sock_timed_out;
    }
    result = err == 0 ? 0 : -1;
  }
  if (set_nonblocking(s, false) != 0) return -2;
  set_socket_error(err);
  return result;
}

const FileHook *set_file_hook(const FileHook *hook) { return g_file_hook.exchange(hook); }

const FileHook *file_hook() { return g_file_hook.load(); }

const StorageHook *set_storage_hook(const StorageHook *hook) { return g_storage_hook.exchange(hook); }

long read_file_at(File file, void *data, std::size_t size, uint64_t offset) {
  if (const StorageHook *hook = g_storage_hook.load()) return hook->read(file, data, size, offset);
  return read_file_at_system(file, data, size, offset);
}

void close_file(File file) {
  if (const StorageHook *hook = g_storage_hook.load()) return hook->close(file);
  close_file_system(file);
}

}  // namespace plat

}  // namespace kiv
