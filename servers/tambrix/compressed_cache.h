// Compressed streams the server has sent, kept so that the next compressed
// get of an unchanged file sends them again instead of deflating anew:
// deflate is far slower than the client's inflate and the network. The
// budget bounds the memory of every stream held for the cache: the kept ones
// and those still being made, which reserve their memory as they grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "file_version.h"

namespace tbxsrv {

// A file version and level: any change of the file gives another key.
struct CompressedKey {
  FileVersion file;
  int level = 0;

  bool operator==(const CompressedKey &) const = default;
};

class CompressedCache {
 public:
  // At most budget bytes of streams are held; 0 keeps none.
  explicit CompressedCache(std::size_t budget) : budget_(budget) {}

  std::shared_ptr<const std::string> find(const CompressedKey &key);

  // One session at a time makes a key's stream for the cache: false when
  // another one is making it.
  bool claim(const CompressedKey &key);
  void unclaim(const CompressedKey &key);
  // Memory for a stream being made. Kept streams that no session is sending
  // are dropped, least recently used first, to make room; false (nothing
  // reserved) when it still does not fit.
  bool reserve(std::size_t bytes);
  void release(std::size_t bytes);
  // Keeps a claimed stream whose memory (reserved bytes) was reserved, and
  // ends the claim.
  void store(const CompressedKey &key, std::string stream, std::size_t reserved);

  std::size_t entries() const { return entries_.size(); }
  // Memory held by kept streams and reservations.
  std::size_t bytes() const { return kept_ + reserved_; }

 private:
  struct Entry {
    CompressedKey key;
    std::shared_ptr<const std::string> stream;
    std::size_t bytes;
  };
  std::size_t budget_;
  std::size_t kept_ = 0;
  std::size_t reserved_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::vector<CompressedKey> claims_;
};

}  // namespace tbxsrv
