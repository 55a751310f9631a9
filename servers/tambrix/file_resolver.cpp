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

// Longest variable name a reference may carry, as the client expands them.
constexpr std::size_t max_reference = 256;

}  // namespace

FileResolver::FileResolver(std::string root, std::vector<VariableMapping> mappings)
    : root_(std::move(root)), mappings_(std::move(mappings)) {}

// The last mapping of the name counts, as on the command line.
const VariableMapping *FileResolver::mapping(std::string_view variable) const {
  const VariableMapping *found = nullptr;
  for (const auto &m : mappings_) {
    if (m.name.size() == variable.size() && strncasecmp(m.name.c_str(), variable.data(), variable.size()) == 0)
      found = &m;
  }
  return found;
}

// The rest of a name read as the client's expansion reads references: "%%"
// is one '%'; a '%' without a closing one, or with a name too long between
// them, stays, as does everything after it; a reference to a name the
// server does not map stays as it is written, its closing '%' opening
// nothing. Nothing when it refers to a mapped variable: a directory in the
// middle of a name cannot be confined.
std::optional<std::string> FileResolver::literal(std::string_view rest) const {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = rest.find('%', at);
    const std::size_t close = open == std::string_view::npos ? open : rest.find('%', open + 1);
    if (close == std::string_view::npos || close - open - 1 >= max_reference) {
      out += rest.substr(at);
      return out;
    }
    out += rest.substr(at, open - at);
    const std::string_view variable = rest.substr(open + 1, close - open - 1);
    if (variable.empty()) {
      out += '%';
    } else if (mapping(variable)) {
      return std::nullopt;
    } else {
      out += rest.substr(open, close - open + 1);
    }
    at = close + 1;
  }
}

std::optional<std::string> FileResolver::resolve(std::string_view name) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string base = root_;
  std::string_view rest = name;
  // A mapped variable at the start names the directory.
  const std::size_t close = name.front() == '%' ? name.find('%', 1) : std::string_view::npos;
  const VariableMapping *leading = close != std::string_view::npos ? mapping(name.substr(1, close - 1)) : nullptr;
  if (leading) {
    base = leading->directory;
    rest = name.substr(close + 1);
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  } else if (is_separator(name.front()) || (name.size() > 1 && name[1] == ':')) {
    return std::nullopt;  // absolute, or a drive
  }
  const std::optional<std::string> expanded = literal(rest);
  if (!expanded) return std::nullopt;

  std::string relative;
  std::size_t start = 0;
  const std::string_view path = *expanded;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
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
