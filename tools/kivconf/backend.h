// The backends the tool can open, and the queue groups of a handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivconf.h"

struct BackendInfo {
  const char *name;       // as written after --backend
  int32_t type;           // KIVInit backend type
  uint32_t default_port;  // without --port; 0 lets a PPD handle keep KPPD_PORT (else 2000)
};

// nullptr for an unknown name.
const BackendInfo *find_backend(std::string_view name);
const BackendInfo &default_backend();
std::string backend_names();  // "tambrix|ppd", for the usage line

struct Group {
  std::string name;
  std::string file;  // tambrix: the queue file, relative to the data directory; ppd: the plotgrp file
};

// The queue groups of an open handle, "default" first. The library has no
// call for the group list: backend 0 reads its group file as the library
// does; backend 1 takes the plotgrp files in the search directories here
// (local_dir: --local), which is all a server lets one know.
std::vector<Group> groups_of(KIVHandle *h, const BackendInfo &backend, const std::string &local_dir);

// The group of that name in any letter case, as the library compares group
// names; null when there is none.
const Group *find_group(const std::vector<Group> &groups, const std::string &name);
