// The list of a file's section names, built from its section text buffer.
#pragma once

#include <cstdint>

#include "model/handle.h"

namespace kiv {

// Walks the text (which this consumes: released in every case) and hands out
// a new section text buffer with one line per section header, in file order.
uint32_t KIVBuildSectionList(KIVHandle *h, char *text, char **list);

}  // namespace kiv
