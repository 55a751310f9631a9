// Helpers shared by the backend's readers.
#pragma once

#include <cstring>

#include "kivconf.h"

namespace kiv {

// Steps from one line of a section text buffer to the next; the buffer ends
// at the first empty line.
inline char *KIVTBXNextLine(char *line) { return line + std::strlen(line) + 1; }

// The whole file named by the data prefix and the file name.
uint32_t KIVTBXGetDataFile(KIVHandle *h, const char *file, char **text);

}  // namespace kiv
