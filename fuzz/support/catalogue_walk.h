// Asks a handle for everything it offers, the way a caller would, and checks
// what comes back: lists that fit what they count, records that print.
#pragma once

#include <string>
#include <vector>

#include "kivconf.h"

namespace kivfuzz {

// groups: names to ask for besides the handle's own groups (which a backend
// may load only on request). language: the language table asked for. files:
// files whose section lists are asked for.
void walk_catalogues(KIVHandle *h, const std::vector<std::string> &groups, const char *language,
                     const std::vector<std::string> &files);

}  // namespace kivfuzz
