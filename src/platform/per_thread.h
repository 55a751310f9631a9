// One object of a type per thread, on every system.
#pragma once

namespace kiv {

namespace plat {

// One object of type T per thread, made at the thread's first use and
// destroyed when the thread ends. On Windows it lives on the heap behind a
// fiber-local slot: MinGW's emulated thread-local storage is released before
// the C++ destructors of thread-local objects run.
struct ThreadObjectKind {
  void *(*make)();
  void (*destroy)(void *);
  unsigned long slot_plus_one;  // guarded by the platform layer
};
void *thread_object(ThreadObjectKind &kind);

template <class T>
T &per_thread() {
#if defined(_WIN32)
  static ThreadObjectKind kind{[]() -> void * { return new T(); }, [](void *p) { delete static_cast<T *>(p); }, 0};
  return *static_cast<T *>(thread_object(kind));
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace plat

}  // namespace kiv
