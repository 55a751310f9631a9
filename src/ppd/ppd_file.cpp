#include "ppd/ppd_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kiv {

bool ppd_file::open(const char *path) {
  close();
  handle_ = plat::open_regular_file(path, &end_, &id_);
  return is_open();
}

void ppd_file::open_bytes(const char *bytes, uint64_t size, plat::FileId id) {
  close();
  bytes_ = bytes;
  end_ = size;
  id_ = id;
}

void ppd_file::close() {
  if (handle_ != plat::invalid_file) plat::close_file(handle_);
  handle_ = plat::invalid_file;
  bytes_ = nullptr;
  offset_ = 0;
  end_ = 0;
  id_ = {};
  started_ = false;
  failed_ = false;
}

void ppd_file::take(ppd_file &other) {
  close();
  handle_ = std::exchange(other.handle_, plat::invalid_file);
  bytes_ = std::exchange(other.bytes_, nullptr);
  offset_ = std::exchange(other.offset_, 0);
  end_ = std::exchange(other.end_, 0);
  id_ = std::exchange(other.id_, {});
  started_ = std::exchange(other.started_, false);
  failed_ = std::exchange(other.failed_, false);
}

bool ppd_block::fill(ppd_file *file) {
  owner = file;
  start = file->offset_;
  length = 0;
  if (!file->is_open() || file->failed_ || file->offset_ >= file->end_) return false;
  // A block, or the rest of the file; it may come in parts. Knowing the size
  // spares the read that would only find the end.
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof bytes, file->end_ - file->offset_));
  if (file->bytes_) {
    std::memcpy(bytes, file->bytes_ + file->offset_, want);
    length = want;
  }
  while (length < want) {
    long got = plat::read_file_at(file->handle_, bytes + length, want - length, file->offset_ + length);
    if (got <= 0) {
      file->failed_ = true;
      length = 0;
      return false;
    }
    length += static_cast<std::size_t>(got);
  }
  if (!file->started_) {
    file->started_ = true;
    if (length >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
      file->offset_ += 3;
  }
  return file->offset_ < start + length;
}

char *ppd_block::gets(ppd_file *file, char *out, int size) {
  if (size <= 0) return nullptr;
  const std::size_t want = static_cast<std::size_t>(size) - 1;
  std::size_t n = 0;
  while (n < want) {
    bool buffered = owner == file && file->offset_ >= start && file->offset_ < start + length;
    if (!buffered && !fill(file)) break;
    const char *from = bytes + (file->offset_ - start);
    std::size_t take = start + length - file->offset_;
    if (take > want - n) take = want - n;
    const void *line_feed = std::memchr(from, '\n', take);
    if (line_feed) take = static_cast<std::size_t>(static_cast<const char *>(line_feed) - from) + 1;
    std::memcpy(out + n, from, take);
    n += take;
    file->offset_ += take;
    if (line_feed) break;
  }
  if (n == 0 && want > 0) return nullptr;
  out[n] = '\0';
  return out;
}

}  // namespace kiv
