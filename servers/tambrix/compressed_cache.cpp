#include "compressed_cache.h"

#include <algorithm>

namespace tbxsrv {

std::shared_ptr<const std::string> CompressedCache::find(const CompressedKey &key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().stream;
    }
  }
  return nullptr;
}

bool CompressedCache::claim(const CompressedKey &key) {
  if (budget_ == 0 || std::find(claims_.begin(), claims_.end(), key) != claims_.end()) return false;
  claims_.push_back(key);
  return true;
}

void CompressedCache::unclaim(const CompressedKey &key) {
  auto it = std::find(claims_.begin(), claims_.end(), key);
  if (it != claims_.end()) claims_.erase(it);
}

bool CompressedCache::reserve(std::size_t bytes) {
  if (bytes > budget_) return false;
  // A stream a session is still sending stays: dropping it would not free it.
  for (auto it = entries_.end(); kept_ + reserved_ + bytes > budget_ && it != entries_.begin();) {
    --it;
    if (it->stream.use_count() > 1) continue;
    kept_ -= it->bytes;
    it = entries_.erase(it);
  }
  if (kept_ + reserved_ + bytes > budget_) return false;
  reserved_ += bytes;
  return true;
}

void CompressedCache::release(std::size_t bytes) { reserved_ -= std::min(bytes, reserved_); }

void CompressedCache::store(const CompressedKey &key, std::string stream, std::size_t reserved) {
  unclaim(key);
  release(reserved);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      kept_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  kept_ += reserved;
  entries_.push_front({key, std::make_shared<const std::string>(std::move(stream)), reserved});
}

}  // namespace tbxsrv
