// PPD files open for reading. A reader keeps one block of buffered bytes for
// all the files it has open (a main file and its includes): only the file
// being read needs them, and a file whose turn comes back is read on from
// its own offset. Each file is opened once and read in whole blocks, up to
// the size it had when it was opened: a file that cannot be read that far
// (a read error, or it shrank) has failed, which is not its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kiv {

constexpr std::size_t PPD_FILE_BLOCK = 8192;

class ppd_file {
 public:
  ppd_file() = default;
  ~ppd_file() { close(); }
  ppd_file(const ppd_file &) = delete;
  ppd_file &operator=(const ppd_file &) = delete;

  // Opens a regular file; false, with nothing open, for anything else.
  bool open(const char *path);
  // A file whose bytes someone keeps in memory, unchanged while it is open.
  void open_bytes(const char *bytes, uint64_t size, plat::FileId id);
  void close();
  bool is_open() const { return handle_ != plat::invalid_file || bytes_; }
  // A read went wrong: what was handed out is not the whole file.
  bool failed() const { return failed_; }
  // Takes over the other's open file; the other is left closed.
  void take(ppd_file &other);
  // Which file is open: two open files with equal ids are the same file.
  bool id(plat::FileId *out) const {
    if (is_open()) *out = id_;
    return is_open();
  }

 private:
  friend struct ppd_block;
  plat::File handle_ = plat::invalid_file;
  const char *bytes_ = nullptr;  // in memory instead
  uint64_t offset_ = 0;   // the next byte to hand out
  uint64_t end_ = 0;      // the size when opened
  plat::FileId id_{};     // learnt when opened
  bool started_ = false;  // a first block has been read
  bool failed_ = false;
};

struct ppd_block {
  const ppd_file *owner = nullptr;
  uint64_t start = 0;  // file offset of bytes[0]
  std::size_t length = 0;
  char bytes[PPD_FILE_BLOCK];

  // As fgets: at most size - 1 bytes, up to and including a line feed,
  // terminated; null at the end of the file, and when it has failed.
  // A UTF-8 byte-order mark at the start of the file is passed over.
  char *gets(ppd_file *file, char *out, int size);

 private:
  bool fill(ppd_file *file);
};

}  // namespace kiv
