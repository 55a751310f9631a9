#include "file_resolver.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace tbxsrv {

namespace {

std::optional<std::string> real_path(const std::string &path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

FileResolver::FileResolver(std::string root, std::vector<VariableMapping> mappings)
    : root_(std::move(root)), mappings_(std::move(mappings)) {}

std::optional<std::string> FileResolver::resolve(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::string base = root_;
  std::string_view rest = name;
  if (name.front() == '%') {
    std::size_t close = name.find('%', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string variable(name.substr(1, close - 1));
    const VariableMapping *found = nullptr;
    for (const auto &m : mappings_) {
      if (strcasecmp(m.name.c_str(), variable.c_str()) == 0) found = &m;
    }
    if (!found) return std::nullopt;
    base = found->directory;
    rest = name.substr(close + 1);
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  } else if (is_separator(name.front()) || (name.size() > 1 && name[1] == ':')) {
    return std::nullopt;  // absolute, or a drive
  }
  if (rest.find('%') != std::string_view::npos || rest.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }

  std::string relative;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;

  auto confinement = real_path(base);
  auto target = real_path(base + "/" + relative);
  if (!confinement || !target) return std::nullopt;
  std::string prefix = *confinement == "/" ? "/" : *confinement + "/";
  if (target->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  struct stat st;
  if (stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return target;
}

}  // namespace tbxsrv
