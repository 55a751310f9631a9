// Finding PPD files: the request's directory, the file by itself, then the
// search roots with their customer directories.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "ppd/keldppdlib.h"

namespace {

using PathBuffer = char[PPD_MAX_PATH + 1];

// The real path of the confinement root; empty when there is none.
PathBuffer g_root = "";

struct SearchRoot {
  const char *variable;
  bool customer;
};
constexpr SearchRoot kSearchRoots[] = {
    {"KELDPLOTPPD", false}, {"KELDPLOTLIB", true}, {"KELDPLOTALTLIB", true}, {"KELDPLOTHOME", false}};

// Formats a path; false when it would be longer than PPD_MAX_PATH.
bool format_path(PathBuffer &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool format_path(PathBuffer &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  if (n < 0 || n > PPD_MAX_PATH) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const char *name) {
  return is_separator(name[0]) || (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
}

bool has_parent_component(const char *name) {
  const char *p = name;
  while (*p) {
    const char *end = p;
    while (*end && !is_separator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

bool confined() { return g_root[0] != '\0'; }

// Under a confinement only names relative to the root, without "..", count.
bool acceptable_name(const char *name) {
  if (!confined() || !name) return true;
  return !is_absolute(name) && !has_parent_component(name);
}

bool inside_root(const char *real) {
  std::size_t n = std::strlen(g_root);
  if (std::strncmp(real, g_root, n) != 0) return false;
  // A root such as "/" or "C:\" ends in its separator already.
  return is_separator(g_root[n - 1]) || real[n] == '\0' || is_separator(real[n]);
}

// Opens a regular file for reading without text translation; under a
// confinement only one whose real path lies inside the root. Directories,
// devices and pipes are passed over: reading them would not end.
FILE *open_file(const char *path) {
  if (!path[0] || !plat::is_regular_file(path)) return nullptr;
  if (!confined()) return std::fopen(path, "rb");
  PathBuffer real;
  if (!plat::real_path(path, real, sizeof real) || !inside_root(real) || !plat::is_regular_file(real)) return nullptr;
  return std::fopen(real, "rb");
}

// Steps 1 and 2 of the search name paths relative to the working directory,
// or to the root under a confinement.
bool local_path(PathBuffer &out, const char *directory, const char *file) {
  if (confined()) {
    if (directory) return format_path(out, "%s/%s/%s", g_root, directory, file);
    return format_path(out, "%s/%s", g_root, file);
  }
  if (directory) return format_path(out, "%s/%s", directory, file);
  return format_path(out, "%s", file);
}

// root/sub/directory/file when root/sub/directory is a directory, else
// root/sub/file; sub may be empty.
bool root_path(PathBuffer &out, const char *root, const char *sub, const char *directory, const char *file) {
  if (directory) {
    PathBuffer dir;
    if (format_path(dir, "%s%s/%s", root, sub, directory) && is_directory(dir))
      return format_path(out, "%s/%s", dir, file);
  }
  return format_path(out, "%s%s/%s", root, sub, file);
}

void skip_byte_order_mark(FILE *f) {
  unsigned char bom[3];
  if (std::fread(bom, 1, 3, f) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return;
  std::rewind(f);
}

}  // namespace

bool is_directory(const char *path) { return path && plat::is_directory(path); }

int ppd_set_root(const char *root) {
  if (!root) {
    g_root[0] = '\0';
    return 0;
  }
  PathBuffer real;
  if (!plat::real_path(root, real, sizeof real) || !plat::is_directory(real)) return -1;
  std::memcpy(g_root, real, sizeof real);
  return 0;
}

FILE *ppd_search_root(const char *root, const char *directory, const char *file, bool customer) {
  if (!root || !file || !acceptable_name(directory) || !acceptable_name(file)) return nullptr;
  PathBuffer path;
  FILE *f = nullptr;
  if (customer && root_path(path, root, "/customer", directory, file)) f = open_file(path);
  if (!f && root_path(path, root, "", directory, file)) f = open_file(path);
  if (f) skip_byte_order_mark(f);
  return f;
}

FILE *ppd_fopen(const char *directory, const char *file) {
  if (!file || !acceptable_name(directory) || !acceptable_name(file)) return nullptr;
  PathBuffer path;
  if (directory && local_path(path, directory, file))
    if (FILE *f = open_file(path)) return f;
  if (local_path(path, nullptr, file))
    if (FILE *f = open_file(path)) return f;
  if ((directory ? directory : file)[0] == '/') return nullptr;
  for (const SearchRoot &root : kSearchRoots) {
    const char *value = std::getenv(root.variable);
    // An empty root would search from the file system's top.
    if (!value || !value[0]) continue;
    if (FILE *f = ppd_search_root(value, directory, file, root.customer)) return f;
  }
  return nullptr;
}
