// The files of the pipe fetches under way. A fetch asks for its file block
// by block, each block a request of its own: the file is held open from the
// first block to the last, so that a file replaced meanwhile is still read
// whole, and every block is checked against the file as it was at the first,
// so that one rewritten in place fails the fetch instead of mixing old and
// new bytes. Fetches are known by their answer pipe; a connection holds at
// most a limit of them, its least recently used one making room.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "file_version.h"

namespace tbxsrv {

class FetchFiles {
 public:
  struct File {
    int fd = -1;
    FileVersion version;  // at the first block
    std::string remote;   // the name the fetch asked for
    int owner = -1;       // the connection the answer pipe belongs to
    uint64_t used = 0;    // when a block was last read, in turns of this table
  };

  explicit FetchFiles(int per_owner) : per_owner_(per_owner) {}
  ~FetchFiles();
  FetchFiles(const FetchFiles &) = delete;
  FetchFiles &operator=(const FetchFiles &) = delete;

  // Starts the fetch on answer pipe key (ending one that ran there) with the
  // file at path: the file, or nullptr with errno set when it cannot be
  // opened as a regular file. Makes room among the owner's fetches first.
  File *start(uint64_t key, int owner, std::string_view remote, const std::string &path);
  // The fetch of remote under way on key, or nullptr.
  File *find(uint64_t key, std::string_view remote);
  // Ends the fetch on key, if any.
  void end(uint64_t key);

  std::size_t size() const { return files_.size(); }
  int held_by(int owner) const;

 private:
  int per_owner_;
  uint64_t clock_ = 0;
  std::unordered_map<uint64_t, File> files_;
};

}  // namespace tbxsrv
