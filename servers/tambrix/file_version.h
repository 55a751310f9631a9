// What tells one version of a file from another without reading it: its
// identity, size, and modification and change times to the nanosecond.
// A rewrite within one tick of the file system's clock that keeps the size
// goes unseen; every other change shows.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace tbxsrv {

struct FileVersion {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;

  static FileVersion of(const struct stat &st);
  bool operator==(const FileVersion &) const = default;
};

// The version of an open file now; nothing when fstat fails.
std::optional<FileVersion> version_of(int fd);

// Opens a regular file for reading without ever blocking on it (a FIFO
// put in its place after the name was resolved is refused): the
// descriptor, or -1 with errno set (EINVAL for anything but a regular file).
int open_regular(const char *path, struct stat *st);

}  // namespace tbxsrv
