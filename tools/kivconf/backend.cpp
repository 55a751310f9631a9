#include "backend.h"

#include <cstdlib>

namespace {

const BackendInfo backends[] = {
    {"tambrix", KIV_BACKEND_TAMBRIX, true, 4711},
    {"ppd", KIV_BACKEND_PPD, true, 0},
};

// Group names compare ignoring the case of A to Z, as in the library.
bool same_name(const char *a, const char *b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (; *a && lower(*a) == lower(*b); ++a, ++b) {
  }
  return lower(*a) == lower(*b);
}

void add_unique(std::vector<std::string> *names, const char *name) {
  for (const auto &n : *names)
    if (same_name(n.c_str(), name)) return;
  names->emplace_back(name);
}

// Group sections of the TAMBRIX group file: each entry is "file = group";
// any header closes a group section, a group header directly after one too.
void tambrix_groups(KIVHandle *h, std::vector<std::string> *names) {
  char *text = nullptr;
  if (KIVGetSection(h, "%TBXDATA%/kivconfig/cache/tambrix/queuegroups.ini", nullptr, &text) !=
      KIV_NO_ERROR)
    return;
  bool in_group = false;
  for (char *line = text; *line; line += std::char_traits<char>::length(line) + 1) {
    char *key = nullptr;
    char *value = nullptr;
    int32_t kind = KIVGetEntry(h, line, &key, &value);
    if (kind == KIV_ENTRY_SECTION) {
      in_group = !in_group && (same_name(key, "QUEUEGROUP") || same_name(key, "SYSTEMGROUP"));
    } else if (kind == KIV_ENTRY_KEYVALUE && in_group) {
      add_unique(names, value);
    }
  }
  std::free(text);
}

}  // namespace

const BackendInfo *find_backend(std::string_view name) {
  for (const auto &b : backends)
    if (name == b.name) return &b;
  return nullptr;
}

const BackendInfo &default_backend() { return backends[0]; }

std::string backend_names() {
  std::string names;
  for (const auto &b : backends) {
    if (!names.empty()) names += '|';
    names += b.name;
  }
  return names;
}

std::vector<std::string> group_names(KIVHandle *h, const BackendInfo &backend) {
  std::vector<std::string> names{"default"};
  if (backend.type == KIV_BACKEND_TAMBRIX) tambrix_groups(h, &names);
  return names;
}

bool has_group(KIVHandle *h, const BackendInfo &backend, const std::string &group) {
  for (const std::string &name : group_names(h, backend))
    if (same_name(name.c_str(), group.c_str())) return true;
  return false;
}
