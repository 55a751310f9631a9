// The three files a backend-0 handle loads at opening.
#pragma once

#include <cstdint>

#include "kivconf.h"

namespace kiv {

uint32_t KIVTBXLoadSysParameters(KIVHandle *h);
// serverFile: the local path given at opening, or the default server file.
uint32_t KIVTBXLoadServers(KIVHandle *h, const char *serverFile);
// A group file that cannot be obtained leaves only "default": result 0.
uint32_t KIVTBXLoadGroups(KIVHandle *h);

}  // namespace kiv
