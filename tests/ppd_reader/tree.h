// Small fixture trees of PPD files in a fresh temporary directory, and the
// environment of the search roots.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>
#include "test_env.h"

namespace fs = std::filesystem;

using kivtest::set_env;

// Clears the four search roots for the life of the guard.
class SearchRootsCleared {
 public:
  SearchRootsCleared() { clear(); }
  ~SearchRootsCleared() { clear(); }
  static void clear() {
    for (const char *v : {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"}) set_env(v, nullptr);
  }
};

class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("ppdtree-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree &) = delete;
  TempTree &operator=(const TempTree &) = delete;

  // Writes a file (creating its folders); content is written byte for byte.
  std::string write(const std::string &relative, const std::string &content) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.generic_string();
  }
  std::string mkdir(const std::string &relative) const {
    fs::create_directories(root_ / relative);
    return path(relative);
  }
  std::string path(const std::string &relative = "") const {
    return relative.empty() ? root_.generic_string() : (root_ / relative).generic_string();
  }

 private:
  fs::path root_;
};

// The lines of a section text buffer, up to its empty line.
inline std::vector<std::string> lines_of(const char *buffer) {
  std::vector<std::string> lines;
  if (!buffer) return lines;
  for (const char *p = buffer; *p; p += std::char_traits<char>::length(p) + 1) lines.emplace_back(p);
  return lines;
}

using Lines = std::vector<std::string>;
