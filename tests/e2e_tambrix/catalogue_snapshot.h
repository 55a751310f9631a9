// Everything a backend-0 handle loads, written out as text, so that two
// handles (local and remote) can be compared as a whole.
#pragma once

#include <string>
#include <vector>

#include "kivconf.h"

namespace e2e {

// The group names of a queue group file, as the library reads them, and
// "default".
std::vector<std::string> group_names(KIVHandle *h, const char *group_file);

// Servers, system parameters, the queues of every named group and the
// parameters of every queue. A failing call shows up in the text.
std::string catalogue_snapshot(KIVHandle *h, const std::vector<std::string> &groups);

}  // namespace e2e
