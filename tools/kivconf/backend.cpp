#include "backend.h"

#include <cstdlib>

#include "names.h"
#include "ppd_search.h"

namespace {

const BackendInfo backends[] = {
    {"tambrix", KIV_BACKEND_TAMBRIX, 4711},
    {"ppd", KIV_BACKEND_PPD, 0},
};

// Group sections of the TAMBRIX group file: each entry is "file = group";
// any header closes a group section, a group header directly after one too.
// A group named again takes the later file.
void tambrix_groups(KIVHandle *h, std::vector<Group> *groups) {
  char *text = nullptr;
  if (KIVGetSection(h, "%TBXDATA%/kivconfig/cache/tambrix/queuegroups.ini", nullptr, &text) != KIV_NO_ERROR)
    return;
  bool in_group = false;
  for (char *line = text; *line; line += std::char_traits<char>::length(line) + 1) {
    char *key = nullptr;
    char *value = nullptr;
    int32_t kind = KIVGetEntry(h, line, &key, &value);
    if (kind == KIV_ENTRY_SECTION) {
      in_group = !in_group && (same_name(key, "QUEUEGROUP") || same_name(key, "SYSTEMGROUP"));
    } else if (kind == KIV_ENTRY_KEYVALUE && in_group) {
      Group *known = nullptr;
      for (Group &g : *groups)
        if (same_name(g.name, value)) known = &g;
      if (known)
        known->file = key;
      else
        groups->push_back(Group{value, key});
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

std::vector<Group> groups_of(KIVHandle *h, const BackendInfo &backend, const std::string &local_dir) {
  if (backend.type == KIV_BACKEND_PPD) {
    std::vector<Group> groups;
    for (const std::string &name : ppd_group_names(local_dir)) groups.push_back(Group{name, "plotgrp." + name});
    return groups;
  }
  std::vector<Group> groups{{"default", "queues.ini"}};
  tambrix_groups(h, &groups);
  return groups;
}

const Group *find_group(const std::vector<Group> &groups, const std::string &name) {
  for (const Group &g : groups)
    if (same_name(g.name, name)) return &g;
  return nullptr;
}
