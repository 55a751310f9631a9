// What one session of ppd-server has read of its files. A file is read again
// once its identity, size, modification or change time differ from when it
// was kept, so an edited file is answered afresh; a request for a kept file
// costs one status query instead of an open, reads and a close. The clock
// that stamps files ticks in steps of milliseconds, so two edits in one tick
// look alike: a file whose times are that recent is not kept at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ppd/ppd_path.h"

class PpdFileCache : public kiv::ppd_opener {
 public:
  // Seconds a file's times must lie in the past before it is kept; a
  // negative value keeps files of any age (tests).
  static constexpr int64_t kSettledS = 2;
  explicit PpdFileCache(int64_t settled_s = kSettledS) : settled_s_(settled_s) {}

  bool open(const char *path, kiv::ppd_file *out) override;
  // The files handed out for the last request are closed: what was dropped
  // or replaced meanwhile may go.
  void request_done() { handed_out_.clear(); }

  // Files larger than this are read from the file each time; past the total,
  // everything kept is dropped and keeping starts again.
  static constexpr uint64_t kMaxFileBytes = 256 * 1024;
  static constexpr uint64_t kMaxTotalBytes = 8 * 1024 * 1024;

 private:
  struct Stamp {
    uint64_t device, inode, size;
    int64_t modified_s, modified_ns, changed_s, changed_ns;
    bool operator==(const Stamp &) const = default;
  };
  struct Kept {
    Stamp stamp;
    std::string bytes;
  };
  bool read_whole(const char *path, const Stamp &stamp, std::string *bytes);

  std::unordered_map<std::string, std::shared_ptr<const Kept>> kept_;
  std::vector<std::shared_ptr<const Kept>> handed_out_;  // open in the current request
  uint64_t total_ = 0;
  int64_t settled_s_;
};
