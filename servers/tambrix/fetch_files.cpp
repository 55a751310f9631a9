#include "fetch_files.h"

#include <unistd.h>

#include <algorithm>

#include "server_log.h"

namespace tbxsrv {

FetchFiles::~FetchFiles() {
  for (auto &[key, file] : files_) ::close(file.fd);
}

FetchFiles::File *FetchFiles::start(uint64_t key, int owner, std::string_view remote,
                                    const std::string &path) {
  end(key);
  struct stat st;
  int fd = open_regular(path.c_str(), &st);
  if (fd < 0) return nullptr;
  if (held_by(owner) >= per_owner_) {
    auto oldest = files_.end();
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (it->second.owner == owner && (oldest == files_.end() || it->second.used < oldest->second.used))
        oldest = it;
    }
    log_line(LogLevel::normal,
             "tresk: connection %d holds %d fetch files, its limit: the fetch of '%s' is ended",
             owner, per_owner_, oldest->second.remote.c_str());
    end(oldest->first);
  }
  File &file = files_[key];
  file.fd = fd;
  file.version = FileVersion::of(st);
  file.remote = std::string(remote);
  file.owner = owner;
  file.used = ++clock_;
  return &file;
}

FetchFiles::File *FetchFiles::find(uint64_t key, std::string_view remote) {
  auto it = files_.find(key);
  if (it == files_.end() || it->second.remote != remote) return nullptr;
  it->second.used = ++clock_;
  return &it->second;
}

void FetchFiles::end(uint64_t key) {
  auto it = files_.find(key);
  if (it == files_.end()) return;
  ::close(it->second.fd);
  files_.erase(it);
}

int FetchFiles::held_by(int owner) const {
  return static_cast<int>(std::count_if(files_.begin(), files_.end(),
                                        [owner](const auto &entry) { return entry.second.owner == owner; }));
}

}  // namespace tbxsrv
