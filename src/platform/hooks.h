// The seams of the platform layer: tests and the fuzz harness put their own
// time, network and storage in place of the system's here. Each hook is one
// pointer, set between calls and read lock-free; nullptr (the default)
// leaves the system's own call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kiv {

namespace plat {

// ---- Time --------------------------------------------------------------------
// Every sleep_ms goes through the sleep hook, and every bounded wait through
// the wait hook, so that tests can observe retry and back-off sequences
// without waiting.
using SleepHook = void (*)(uint32_t milliseconds);
// Returns the previous hook; nullptr restores real sleeping.
SleepHook set_sleep_hook(SleepHook hook);

// A wait hook maps the time limit (milliseconds, -1 = unbounded) that a wait
// asks for to the one really used. Returns the previous hook.
using WaitHook = int (*)(int milliseconds);
WaitHook set_wait_hook(WaitHook hook);
int effective_wait_ms(int milliseconds);

// ---- Network -------------------------------------------------------------------
// A network hook stands in for every name lookup and connect, so that a
// harness (fuzzing, the tests) can keep the library away from real
// addresses: resolve answers resolve_ipv4, connect answers connect_ipv4 (it
// may put a socket of its own in place of s, or hand on to
// connect_ipv4_system). Returns the previous hook; nullptr restores the real
// calls. The hook must outlive its installation.
struct NetworkHook {
  bool (*resolve)(const char *name, uint32_t *addr);
  int (*connect)(Socket s, uint32_t addr, uint16_t port);
};
const NetworkHook *set_network_hook(const NetworkHook *hook);
const NetworkHook *network_hook();
// The system's own lookup and connect, whatever hook is installed.
bool resolve_ipv4_system(const char *name, uint32_t *addr);
int connect_ipv4_system(Socket s, uint32_t addr, uint16_t port);

// ---- Files ---------------------------------------------------------------------
// A file hook sees every open_regular_file before it happens, so that tests
// can tell which paths were tried; returning false makes the open fail as a
// missing file would. Returns the previous hook; nullptr removes it.
struct FileHook {
  bool (*open)(const char *path);
};
const FileHook *set_file_hook(const FileHook *hook);
const FileHook *file_hook();

// A storage hook stands in for every read_file_at and close_file, so that
// tests can make reads fail, come short or find their file shrunk; it hands
// on to the system's own calls below. Returns the previous hook.
struct StorageHook {
  long (*read)(File file, void *data, std::size_t size, uint64_t offset);
  void (*close)(File file);
};
const StorageHook *set_storage_hook(const StorageHook *hook);
long read_file_at_system(File file, void *data, std::size_t size, uint64_t offset);
void close_file_system(File file);

}  // namespace plat

}  // namespace kiv
