#include "common/alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kiv {

namespace {
// Counting starts with the first use of the test interface: until then an
// allocation only reads a flag that never changes, and threads that
// allocate at the same time do not contend for the counter.
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};
std::atomic<long> g_fail_at{0};
std::atomic<bool> g_persistent{false};

// True when this allocation is to fail.
bool injected_failure() {
  if (!g_counting.load(std::memory_order_relaxed)) return false;
  long n = ++g_count;
  long at = g_fail_at.load(std::memory_order_relaxed);
  if (at <= 0) return false;
  return g_persistent ? n >= at : n == at;
}
}  // namespace

void *kiv_malloc(std::size_t size) {
  if (injected_failure()) return nullptr;
  return std::malloc(size ? size : 1);
}

void *kiv_calloc(std::size_t count, std::size_t size) {
  if (injected_failure()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void *kiv_realloc(void *block, std::size_t size) {
  if (injected_failure()) return nullptr;
  return std::realloc(block, size ? size : 1);
}

char *kiv_strdup(const char *text) {
  std::size_t n = std::strlen(text);
  char *copy = static_cast<char *>(kiv_malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

char *kiv_strndup(const char *text, std::size_t max) {
  std::size_t n = strnlen(text, max);
  char *copy = static_cast<char *>(kiv_malloc(n + 1));
  if (copy) {
    std::memcpy(copy, text, n);
    copy[n] = '\0';
  }
  return copy;
}

void kiv_free(void *block) { std::free(block); }

void kiv_alloc_fail_at(long n, bool persistent) {
  g_persistent = persistent;
  g_count = 0;
  g_fail_at = n;
  g_counting = true;
}

long kiv_alloc_count() { return g_count; }
void kiv_alloc_reset_count() {
  g_count = 0;
  g_counting = true;
}

}  // namespace kiv
