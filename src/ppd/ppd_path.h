// Finding a PPD file along the search roots, and confining the search to one
// tree.
#pragma once

#include <cstring>

#include "ppd/ppd_file.h"

namespace kiv {

constexpr int PPD_MAX_PATH = 511;  // characters of a file path

// True when path names an existing directory.
bool is_directory(const char *path);

using ppd_path = char[PPD_MAX_PATH + 1];

// Finds PPD files for one request: directory/file, the file by itself, then
// the search roots KELDPLOTPPD, KELDPLOTLIB, KELDPLOTALTLIB, KELDPLOTHOME.
// It remembers what it learns on the way: whether a root's candidate
// directory exists, and which names were found nowhere, so that the
// include directives of the same request do not ask again.
class ppd_search {
 public:
  ppd_search() { std::memset(directories_, -1, sizeof directories_); }
  // Opens the file into out; false when it is found nowhere. directory may
  // be null.
  bool open(const char *directory, const char *file, ppd_file *out);

 private:
  static constexpr int kMissingKept = 8;
  bool find(const char *directory, const char *file, ppd_file *out);
  bool search_root(int root, const char *value, const char *directory, const char *file, ppd_file *out);
  bool root_path(ppd_path &out, int root, const char *value, const char *sub, const char *directory,
                 const char *file);
  bool known_missing(const char *file) const;
  void remember_missing(const char *file);

  signed char directories_[4][2];  // per root, customer or not: -1 not asked yet
  char missing_[kMissingKept][PPD_MAX_PATH + 1];
  int missing_count_ = 0;
};

// Stands in for opening a file by its path, on the thread that installed
// it (a server keeping what it has read); false when the file cannot be
// opened, as ppd_file::open.
class ppd_opener {
 public:
  virtual ~ppd_opener() = default;
  virtual bool open(const char *path, ppd_file *out) = 0;
};
// Installs opener for the calling thread's searches; null restores plain opens.
void ppd_set_thread_opener(ppd_opener *opener);

// One search on its own (ppd_search::open with nothing remembered).
bool ppd_fopen(const char *directory, const char *file, ppd_file *out);

// Confines every file the reader opens to the tree under root (for a server
// answering other machines' requests); null lifts the confinement. Directory
// and file names are then taken relative to root: absolute names and ".."
// components are refused, and a file whose real path (symbolic links
// resolved) lies outside root is not found. Returns 0, or -1 when root is not
// an existing directory (the confinement is then unchanged).
int ppd_set_root(const char *root);

}  // namespace kiv
