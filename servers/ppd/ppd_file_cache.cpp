#include "ppd_file_cache.h"

#include <sys/stat.h>

#include <ctime>

#include "platform/platform.h"

namespace {

bool stamp_of(const struct stat &st, uint64_t *device, uint64_t *inode) {
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return S_ISREG(st.st_mode);
}

}  // namespace

// The whole file as it is now, when it is still the one the status query
// described; false otherwise (it changed meanwhile, or a read failed).
bool PpdFileCache::read_whole(const char *path, const Stamp &stamp, std::string *bytes) {
  uint64_t size = 0;
  kiv::plat::FileId id{};
  kiv::plat::File file = kiv::plat::open_regular_file(path, &size, &id);
  if (file == kiv::plat::invalid_file) return false;
  bool whole = size == stamp.size && id.volume == stamp.device && id.index == stamp.inode;
  bytes->resize(size);
  for (uint64_t done = 0; whole && done < size;) {
    long got = kiv::plat::read_file_at(file, bytes->data() + done, size - done, done);
    if (got <= 0) whole = false;
    else done += static_cast<uint64_t>(got);
  }
  kiv::plat::close_file(file);
  return whole;
}

bool PpdFileCache::open(const char *path, kiv::ppd_file *out) {
  struct stat st {};
  Stamp stamp{};
  if (::stat(path, &st) != 0 || !stamp_of(st, &stamp.device, &stamp.inode) ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return out->open(path);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_s = st.st_mtim.tv_sec;
  stamp.modified_ns = st.st_mtim.tv_nsec;
  stamp.changed_s = st.st_ctim.tv_sec;
  stamp.changed_ns = st.st_ctim.tv_nsec;

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settled = now.tv_sec - settled_s_;
  if (settled_s_ >= 0 && (stamp.modified_s >= settled || stamp.changed_s >= settled)) return out->open(path);

  auto found = kept_.find(path);
  if (found == kept_.end() || !(found->second->stamp == stamp)) {
    if (found != kept_.end()) {
      total_ -= found->second->bytes.size();
      kept_.erase(found);
    }
    std::string bytes;
    // What cannot be kept whole is read the ordinary way, with its failures.
    if (!read_whole(path, stamp, &bytes)) return out->open(path);
    if (total_ + bytes.size() > kMaxTotalBytes) {
      kept_.clear();
      total_ = 0;
    }
    total_ += bytes.size();
    found = kept_.emplace(path, std::make_shared<const Kept>(Kept{stamp, std::move(bytes)})).first;
  }
  handed_out_.push_back(found->second);
  const Kept &kept = *found->second;
  out->open_bytes(kept.bytes.data(), kept.stamp.size, {kept.stamp.device, kept.stamp.inode});
  return true;
}
