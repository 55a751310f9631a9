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
  void close();
  bool is_open() const { return handle_ != plat::invalid_file; }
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
