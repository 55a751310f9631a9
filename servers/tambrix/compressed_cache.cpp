#include "compressed_cache.h"

namespace tbxsrv {

CompressedKey CompressedKey::of(const struct stat &st, int level) {
  CompressedKey k;
  k.device = static_cast<uint64_t>(st.st_dev);
  k.inode = static_cast<uint64_t>(st.st_ino);
  k.size = static_cast<uint64_t>(st.st_size);
  k.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  k.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  k.level = level;
  return k;
}

std::shared_ptr<const std::string> CompressedCache::find(const CompressedKey &key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().stream;
    }
  }
  return nullptr;
}

void CompressedCache::store(const CompressedKey &key, std::string stream) {
  if (stream.size() > budget_) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      bytes_ -= it->stream->size();
      entries_.erase(it);
      break;
    }
  }
  bytes_ += stream.size();
  entries_.push_front({key, std::make_shared<const std::string>(std::move(stream))});
  while (bytes_ > budget_) {
    bytes_ -= entries_.back().stream->size();
    entries_.pop_back();
  }
}

}  // namespace tbxsrv
