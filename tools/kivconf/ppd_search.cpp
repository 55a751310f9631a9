#include "ppd_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "names.h"

namespace {

namespace fs = std::filesystem;

bool regular(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool directory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

struct Root {
  const char *variable;
  bool customer;
};
constexpr Root kRoots[] = {
    {"KELDPLOTPPD", false}, {"KELDPLOTLIB", true}, {"KELDPLOTALTLIB", true}, {"KELDPLOTHOME", false}};

}  // namespace

std::optional<std::string> find_ppd(const std::string &dir, const std::string &file) {
  if (file.empty()) return std::nullopt;
  if (!dir.empty() && regular(dir + "/" + file)) return dir + "/" + file;
  if (regular(file)) return file;
  if ((!dir.empty() ? dir : file).rfind('/', 0) == 0) return std::nullopt;
  for (const Root &root : kRoots) {
    const char *value = std::getenv(root.variable);
    if (!value || !*value) continue;
    const std::string base = value;
    auto under = [&](const std::string &top) {
      if (!dir.empty() && directory(top + "/" + dir)) return top + "/" + dir + "/" + file;
      return top + "/" + file;
    };
    if (root.customer && regular(under(base + "/customer"))) return under(base + "/customer");
    if (regular(under(base))) return under(base);
  }
  return std::nullopt;
}

std::vector<std::string> group_dirs(const std::string &dir) {
  std::vector<std::string> dirs;
  if (!dir.empty()) dirs.push_back(dir);
  for (const Root &root : kRoots) {
    const char *value = std::getenv(root.variable);
    if (!value || !*value) continue;
    if (root.customer) dirs.push_back(std::string(value) + "/customer");
    dirs.push_back(value);
  }
  return dirs;
}

std::vector<std::string> ppd_group_names(const std::string &dir) {
  std::vector<std::string> names = {"default"};
  for (const std::string &d : group_dirs(dir)) {
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(d, ec)) {
      std::string file = entry.path().filename().string();
      if (file.rfind("plotgrp.", 0) != 0 || file.size() == 8) continue;
      std::string group = file.substr(8);
      if (std::none_of(names.begin(), names.end(), [&](const std::string &n) { return same_name(n, group); }))
        names.push_back(group);
    }
  }
  std::sort(names.begin() + 1, names.end());
  return names;
}
