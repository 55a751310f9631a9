#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define KIVBENCH_NO_METER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVBENCH_NO_METER 1
#endif
#endif

namespace {
std::atomic<bool> g_on{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

[[maybe_unused]] void count_in(void *p) {
  if (!p || !g_on.load(std::memory_order_relaxed)) return;
  int64_t now = g_held.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
[[maybe_unused]] void count_out(void *p) {
  if (p && g_on.load(std::memory_order_relaxed)) g_held.fetch_sub(int64_t(malloc_usable_size(p)));
}
}  // namespace

namespace kivbench {

#ifdef KIVBENCH_NO_METER
bool heap_meter_available() { return false; }
#else
bool heap_meter_available() { return true; }
#endif

void heap_meter_start() {
  g_on = false;
  g_held = 0;
  g_peak = 0;
  g_on = true;
}

// Blocks freed that were taken before the start count against the held
// bytes, so the peak can only come out too low by what such frees return.
std::size_t heap_meter_peak() { return static_cast<std::size_t>(g_peak.load()); }

}  // namespace kivbench

#ifndef KIVBENCH_NO_METER
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  count_in(p);
  return p;
}
void *calloc(size_t count, size_t size) {
  void *p = __libc_calloc(count, size);
  count_in(p);
  return p;
}
void *realloc(void *block, size_t size) {
  count_out(block);
  void *p = __libc_realloc(block, size);
  // A failed resize keeps the old block.
  count_in(p ? p : (size ? block : nullptr));
  return p;
}
void free(void *block) {
  count_out(block);
  __libc_free(block);
}
}
#endif
