// Compressed streams the server has sent, kept so that the next compressed
// get of an unchanged file sends them again instead of deflating anew:
// deflate is far slower than the client's inflate and the network.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace tbxsrv {

// A file version and level: any change of the file gives another key.
struct CompressedKey {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  int level = 0;

  static CompressedKey of(const struct stat &st, int level);
  bool operator==(const CompressedKey &) const = default;
};

class CompressedCache {
 public:
  // At most budget bytes of streams are kept; 0 keeps none.
  explicit CompressedCache(std::size_t budget) : budget_(budget) {}

  std::shared_ptr<const std::string> find(const CompressedKey &key);
  // Keeps the stream, dropping the least recently used ones beyond the
  // budget; a stream larger than the budget is not kept.
  void store(const CompressedKey &key, std::string stream);

  std::size_t entries() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    CompressedKey key;
    std::shared_ptr<const std::string> stream;
  };
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace tbxsrv
