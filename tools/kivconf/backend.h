// The backends the tool can open, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivconf.h"

struct BackendInfo {
  const char *name;      // as written after --backend
  int32_t type;          // KIVInit backend type
  bool available;        // false: the tool refuses it with "not available yet"
  uint32_t default_port;  // without --port; 0 lets a PPD handle keep KPPD_PORT (else 2000)
};

// nullptr for an unknown name.
const BackendInfo *find_backend(std::string_view name);
const BackendInfo &default_backend();
std::string backend_names();  // "tambrix|ppd", for the usage line

// The queue groups of an open handle, "default" first. The library has no
// call for the group list, so each backend reads its group file the way a
// client would.
std::vector<std::string> group_names(KIVHandle *h, const BackendInfo &backend);
// Whether the group is among them, in any letter case, as the library
// compares group names.
bool has_group(KIVHandle *h, const BackendInfo &backend, const std::string &group);
