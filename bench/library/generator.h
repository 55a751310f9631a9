// Synthetic installations of a chosen size for both backends, written once
// into a data directory and reused by later runs.
#pragma once

#include <cstddef>
#include <string>

namespace kivbench {

struct Shape {
  int queues;          // N
  int sys_parameters;  // P
  int per_queue;       // K: entries in each queue's main section
};

// A TAMBRIX server root: kivconfig/kivconfig.cfg and, under
// kivconfig/cache/tambrix/, parameters.ini, queues.ini and a copy of the
// server file, so that the same tree serves local handles and the server.
// Returns the root.
std::string tambrix_installation(const std::string &data_dir, const Shape &shape);
// The local path a backend-0 handle opens for an installation root.
std::string tambrix_local_path(const std::string &root);
// The directory of the TAMBRIX cache files inside a root.
std::string tambrix_cache_dir(const std::string &root);

// A PPD directory: servers.cfg, parameters.cfg, plotgrp.default and one
// file per queue. Returns the directory.
std::string ppd_installation(const std::string &data_dir, const Shape &shape);

// A PPD directory like ppd_installation's whose queue files each include
// one more file (ppd_include_name(), in the same directory) halfway through
// their entries, and "big.cfg" with a section "big" of about 10 KB. Queue i
// is the file ppd_queue_name(i).
std::string ppd_installation_with_includes(const std::string &data_dir, const Shape &shape);
std::string ppd_queue_name(int i);
inline const char *ppd_include_name() { return "common.inc"; }

// A TAMBRIX server root like tambrix_installation's with 1,000 queues and,
// besides, "big.ini" in the cache directory: queue_file_text of `bytes`.
std::string fetch_installation(const std::string &data_dir, std::size_t bytes);
inline const char *big_file_name() { return "big.ini"; }

// A TAMBRIX server root with the sample installation of sample_dir (its
// kivconfig.cfg and ini files) and, besides them, big_file_name() of
// `bytes` in the cache directory.
std::string sample_installation(const std::string &data_dir, const std::string &sample_dir, std::size_t bytes);

// A queue file of about `bytes` bytes (ini lines ending in a line feed, cut
// at exactly `bytes`), with the variety of values real files have so that it
// compresses like one.
std::string queue_file_text(std::size_t bytes, int sys_parameters);

void write_file(const std::string &path, const std::string &text);

}  // namespace kivbench
