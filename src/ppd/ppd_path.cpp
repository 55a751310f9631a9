// Finding PPD files: the request's directory, the file by itself, then the
// search roots with their customer directories.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "ppd/ppd_path.h"

namespace kiv {

namespace {

using PathBuffer = ppd_path;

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
thread_local ppd_opener *t_opener = nullptr;

bool open_path(const char *path, ppd_file *out) { return t_opener ? t_opener->open(path, out) : out->open(path); }

bool open_file(const char *path, ppd_file *out) {
  if (!path[0]) return false;
  if (!confined()) return open_path(path, out);
  PathBuffer real;
  if (!plat::real_path(path, real, sizeof real) || !inside_root(real)) return false;
  return open_path(real, out);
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

constexpr int kRoots = static_cast<int>(sizeof kSearchRoots / sizeof kSearchRoots[0]);

}  // namespace

void ppd_set_thread_opener(ppd_opener *opener) { t_opener = opener; }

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

// root/sub/directory/file when root/sub/directory is a directory, else
// root/sub/file; sub may be empty. The answer for the directory is the
// search's to remember.
bool ppd_search::root_path(PathBuffer &out, int root, const char *value, const char *sub,
                           const char *directory, const char *file) {
  if (directory) {
    signed char &known = directories_[root][sub[0] ? 1 : 0];
    PathBuffer dir;
    if (format_path(dir, "%s%s/%s", value, sub, directory)) {
      if (known < 0) known = is_directory(dir) ? 1 : 0;
      if (known) return format_path(out, "%s/%s", dir, file);
    }
  }
  return format_path(out, "%s%s/%s", value, sub, file);
}

bool ppd_search::search_root(int root, const char *value, const char *directory, const char *file,
                             ppd_file *out) {
  if (!value || !file || !acceptable_name(directory) || !acceptable_name(file)) return false;
  PathBuffer path;
  if (kSearchRoots[root].customer && root_path(path, root, value, "/customer", directory, file) &&
      open_file(path, out))
    return true;
  return root_path(path, root, value, "", directory, file) && open_file(path, out);
}

bool ppd_search::open(const char *directory, const char *file, ppd_file *out) {
  if (!file || !acceptable_name(directory) || !acceptable_name(file)) return false;
  if (known_missing(file)) return false;
  if (find(directory, file, out)) return true;
  remember_missing(file);
  return false;
}

bool ppd_search::find(const char *directory, const char *file, ppd_file *out) {
  PathBuffer path;
  if (directory && local_path(path, directory, file) && open_file(path, out)) return true;
  if (local_path(path, nullptr, file) && open_file(path, out)) return true;
  if ((directory ? directory : file)[0] == '/') return false;
  for (int root = 0; root < kRoots; ++root) {
    const char *value = std::getenv(kSearchRoots[root].variable);
    // An empty root would search from the file system's top.
    if (!value || !value[0]) continue;
    if (search_root(root, value, directory, file, out)) return true;
  }
  return false;
}

bool ppd_search::known_missing(const char *file) const {
  for (int i = 0; i < missing_count_; ++i)
    if (std::strcmp(missing_[i], file) == 0) return true;
  return false;
}

void ppd_search::remember_missing(const char *file) {
  std::size_t n = std::strlen(file);
  if (missing_count_ == kMissingKept || n >= sizeof missing_[0]) return;
  std::memcpy(missing_[missing_count_++], file, n + 1);
}

bool ppd_fopen(const char *directory, const char *file, ppd_file *out) {
  return ppd_search().open(directory, file, out);
}

}  // namespace kiv
