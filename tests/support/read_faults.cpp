#include "read_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/hooks.h"

using namespace kiv;

namespace kivtest {

namespace {

// Tests set the faults between calls; the lock keeps a library thread that
// reads meanwhile from seeing half of a change.
std::mutex g_lock;
long g_reads = 0;
long g_fault_at = 0;
ReadFault g_kind = ReadFault::error;
bool g_persistent = false;
plat::File g_shrunk_file = plat::invalid_file;  // the file a shrunk fault cut, and where
uint64_t g_shrunk_end = 0;

long faulty_read(plat::File file, void *data, std::size_t size, uint64_t offset) {
  bool short_read = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const long n = ++g_reads;
    const bool hit = g_fault_at > 0 && (g_persistent ? n >= g_fault_at : n == g_fault_at);
    if (hit && g_kind == ReadFault::shrunk) {
      g_shrunk_file = file;
      g_shrunk_end = offset;
    }
    if (file == g_shrunk_file) {
      if (offset >= g_shrunk_end) return 0;
      size = static_cast<std::size_t>(std::min<uint64_t>(size, g_shrunk_end - offset));
    }
    if (hit && g_kind == ReadFault::error) {
      errno = EIO;
      return -1;
    }
    short_read = hit && g_kind == ReadFault::short_read;
  }
  long n = plat::read_file_at_system(file, data, size, offset);
  // Half of what there was: short also when the file has less than was asked.
  return short_read && n > 1 ? n / 2 : n;
}

void faulty_close(plat::File file) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (file == g_shrunk_file) g_shrunk_file = plat::invalid_file;
  }
  plat::close_file_system(file);
}

const plat::StorageHook kFaultyStorage{faulty_read, faulty_close};

}  // namespace

void read_fault_at(long n, ReadFault kind, bool persistent) {
  plat::set_storage_hook(&kFaultyStorage);
  std::lock_guard<std::mutex> guard(g_lock);
  g_reads = 0;
  g_fault_at = n;
  g_kind = kind;
  g_persistent = persistent;
  g_shrunk_file = plat::invalid_file;
}

long read_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_reads;
}

}  // namespace kivtest
