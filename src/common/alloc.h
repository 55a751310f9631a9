// The library's single allocation place. Every heap block the library obtains
// comes from here, so that tests can make the Nth allocation fail.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kiv {

void *kiv_malloc(std::size_t size);
void *kiv_calloc(std::size_t count, std::size_t size);
void *kiv_realloc(void *block, std::size_t size);
char *kiv_strdup(const char *text);
char *kiv_strndup(const char *text, std::size_t max);
void kiv_free(void *block);

// Fault injection for tests. After kiv_alloc_fail_at(n, persistent) the nth
// allocation from now fails (n counts from 1), and with persistent every one
// after it too; n = 0 switches injection off. kiv_alloc_count() tells how many
// allocations were made since the last kiv_alloc_reset_count(); counting
// begins with the first call of either.
void kiv_alloc_fail_at(long n, bool persistent);
long kiv_alloc_count();
void kiv_alloc_reset_count();

// Standard containers used inside the library draw from the same place; a
// failure surfaces as std::bad_alloc, which the C boundary turns into code 2.
template <class T>
struct allocator {
  using value_type = T;
  allocator() noexcept = default;
  template <class U>
  allocator(const allocator<U> &) noexcept {}
  T *allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void *p = kiv_malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) noexcept { kiv_free(p); }
  template <class U>
  bool operator==(const allocator<U> &) const noexcept { return true; }
};

template <class T>
using vector = std::vector<T, allocator<T>>;
using string = std::basic_string<char, std::char_traits<char>, allocator<char>>;

struct free_deleter {
  void operator()(void *p) const noexcept { kiv_free(p); }
};
template <class T>
using unique_block = std::unique_ptr<T, free_deleter>;

}  // namespace kiv
