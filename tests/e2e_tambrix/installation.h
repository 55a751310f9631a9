// A sample installation laid out twice under a temporary directory: flat for
// the local mode, and as a server root (kivconfig/kivconfig.cfg and
// kivconfig/cache/tambrix/*.ini) for tambrix-server.
#pragma once

#include <string>

#include "kivconf.h"

namespace e2e {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

class Installation {
 public:
  Installation();
  ~Installation();
  Installation(const Installation &) = delete;
  Installation &operator=(const Installation &) = delete;

  // The directory that holds the flat copy, and its server file: the local
  // path a local-mode KIVInit gets.
  const std::string &local_dir() const { return local_; }
  std::string local_server_file() const { return local_ + "/kivconfig.cfg"; }
  const std::string &root() const { return root_; }
  const std::string &base() const { return base_.path(); }

  // Puts a file into the server's ini directory (and only there).
  void add_server_ini(const std::string &name, const std::string &content) const;

 private:
  TempDir base_;
  std::string local_;
  std::string root_;
};

// The remote name of an ini file as the library sends it.
std::string remote_ini(const std::string &name);

// Which server a backend-0 handle reads: the first entry of "whoami.ini",
// a file a test puts only into each server's root; "rc=N" when the read
// fails.
std::string whoami(KIVHandle *h);

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);

}  // namespace e2e
