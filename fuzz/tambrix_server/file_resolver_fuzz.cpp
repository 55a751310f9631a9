// tambrix-server's name resolution over a tree inside the scratch directory.
// The input is cut at each "\n---\n": remote names to resolve (one a line),
// variable mappings ("NAME=dir" lines, dir below the root), then tree
// entries, each a first line "f PATH", "d PATH" or "l PATH TARGET" (file,
// directory, symbolic link) and, for a file, the contents. Link targets may
// climb with "..", but never out of the scratch directory, where the root
// has a neighbour no name may reach. A resolved name is a regular file
// inside its directory (the root, or the variable's); a name with a ".."
// part never resolves, nor one that refers to a mapped variable after its
// start; a well-formed name of a regular file inside its directory always
// does, its '%' read as the client's expansion reads them.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_resolver.h"
#include "harness.h"
#include "server_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> lines(std::string_view text, std::size_t max) {
  return kivfuzz::split(text, "\n", max);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The relative path (pieces joined by '/') of a name, or nothing when a
// piece is ".." or no piece is left.
std::optional<std::string> relative_of(std::string_view rest) {
  std::string relative;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative += (relative.empty() ? "" : "/") + std::string(part);
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

std::optional<std::string> real(const std::string &path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool inside(const std::string &path, const std::string &directory) {
  return path.compare(0, directory.size() + 1, directory + "/") == 0;
}

const tbxsrv::VariableMapping *mapped(const std::vector<tbxsrv::VariableMapping> &mappings,
                                      std::string_view variable) {
  const tbxsrv::VariableMapping *found = nullptr;
  for (const auto &m : mappings)
    if (strcasecmp(m.name.c_str(), std::string(variable).c_str()) == 0) found = &m;
  return found;
}

// A name's '%' as the client's expansion reads them where no variable is
// set but the mapped ones: "%%" is '%', an unmapped reference stays as
// written (its closing '%' opening nothing), a '%' without a closing one
// within 256 characters stays with the rest. Nothing when a mapped
// variable is referred to.
std::optional<std::string> expanded(std::string_view rest, const std::vector<tbxsrv::VariableMapping> &mappings) {
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    const std::size_t j = rest.find('%', i + 1);
    if (j == std::string_view::npos || j - i - 1 >= 256) {
      out += rest.substr(i);
      break;
    }
    if (j == i + 1) {
      out += '%';
    } else if (mapped(mappings, rest.substr(i + 1, j - i - 1))) {
      return std::nullopt;
    } else {
      out += rest.substr(i, j - i + 1);
    }
    i = j;
  }
  return out;
}

bool has_dotdot(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A link target from the input that stays inside the scratch directory:
// ".." only as far up as the link's own depth allows; "/" first means the
// scratch directory itself.
std::string link_target(std::string_view raw, const std::string &link_path) {
  bool absolute = !raw.empty() && raw.front() == '/';
  if (absolute) raw.remove_prefix(1);
  int depth = absolute ? 0 : static_cast<int>(std::count(link_path.begin(), link_path.end(), '/'));
  std::string target = absolute ? kivfuzz::scratch() : "";
  for (std::string_view piece : kivfuzz::split(raw, "/", 8)) {
    std::string part;
    if (piece == "..") {
      if (depth == 0) continue;
      --depth;
      part = "..";
    } else if (piece == ".") {
      part = ".";
    } else {
      part = kivfuzz::safe_name(piece, 32, "f");
      ++depth;
    }
    if (!target.empty()) target += '/';
    target += part;
  }
  return target.empty() ? "." : target;
}

// A path below the scratch directory of up to five pieces, as safe as the
// fixture's but with '%' kept: names with '%' must resolve too.
std::string tree_path(std::string_view raw) {
  std::string path;
  for (std::string_view piece : kivfuzz::split(raw, "/", 5)) {
    std::string name;
    for (char c : piece) {
      if (name.size() == 32) break;
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '%') name += c;
    }
    if (name.empty() || name == "." || name == "..") name = "f";
    path += (path.empty() ? "" : "/") + name;
  }
  return path;
}

void build_tree(const std::vector<std::string_view> &parts) {
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::size_t feed = parts[i].find('\n');
    std::string_view head = parts[i].substr(0, feed);
    std::string_view contents = feed == std::string_view::npos ? std::string_view() : parts[i].substr(feed + 1);
    if (head.size() < 2) continue;
    std::vector<std::string_view> words = kivfuzz::split(head.substr(2), " ", 2);
    std::string path = "root/" + tree_path(words[0]);
    fs::path full = fs::path(kivfuzz::scratch()) / path;
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    if (head[0] == 'd') {
      fs::create_directories(full, ec);
    } else if (head[0] == 'l') {
      std::string target = link_target(words.size() > 1 ? words[1] : "", path);
      if (::symlink(target.c_str(), full.c_str()) != 0) continue;
    } else {
      kivfuzz::write_file(path, contents);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size > 16384) return 0;
  kivfuzz::server_setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 24);
  build_tree(parts);

  const std::string root = kivfuzz::served_root();
  const std::optional<std::string> real_root = real(root);
  KIVFUZZ_REQUIRE(real_root.has_value());
  std::vector<tbxsrv::VariableMapping> mappings = {{"TBXDATA", root}, {"TBXTOOLS", root + "/tools"}};
  if (parts.size() > 1) {
    for (std::string_view line : lines(parts[1], 4)) {
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string dir = root + "/" + kivfuzz::safe_path(line.substr(eq + 1), 3);
      std::error_code ec;
      fs::create_directories(dir, ec);
      // The server's options take only directories inside the root.
      std::optional<std::string> real_dir = real(dir);
      if (!real_dir || (*real_dir != *real_root && !inside(*real_dir, *real_root))) continue;
      mappings.push_back({kivfuzz::safe_name(line.substr(0, eq), 16, "V"), dir});
    }
  }
  tbxsrv::FileResolver files(root, mappings);

  for (std::string_view name : lines(parts[0], 16)) {
    std::optional<std::string> resolved = files.resolve(name);

    // Where the name points and what it names, by the rules the server
    // documents: a mapped "%VAR%" and the rest, or a relative name; the
    // rest read as the client's expansion reads it.
    std::string base = root;
    std::string_view rest = name;
    bool known = !name.empty() && name.find('\0') == std::string_view::npos;
    const std::size_t close = known && name.front() == '%' ? name.find('%', 1) : std::string_view::npos;
    const tbxsrv::VariableMapping *found =
        close != std::string_view::npos ? mapped(mappings, name.substr(1, close - 1)) : nullptr;
    if (found) {
      base = found->directory;
      rest = name.substr(close + 1);
    } else if (known && (is_separator(name.front()) || (name.size() > 1 && name[1] == ':'))) {
      known = false;
    }
    const std::optional<std::string> literal = known ? expanded(rest, mappings) : std::nullopt;
    const std::optional<std::string> real_base = real(base);
    KIVFUZZ_REQUIRE(real_base.has_value());

    if (resolved) {
      struct stat st;
      KIVFUZZ_REQUIRE(literal && !has_dotdot(*literal));
      KIVFUZZ_REQUIRE(real(*resolved) == resolved);
      KIVFUZZ_REQUIRE(::stat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode));
      KIVFUZZ_REQUIRE(inside(*resolved, *real_base) && inside(*resolved, *real_root));
      continue;
    }
    std::optional<std::string> relative = literal ? relative_of(*literal) : std::nullopt;
    if (!relative) continue;
    std::optional<std::string> target = real(base + "/" + *relative);
    struct stat st;
    bool regular = target && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    KIVFUZZ_REQUIRE(!(regular && inside(*target, *real_base)));
  }
  return 0;
}
