// Helpers shared by the backend's readers.
#pragma once

#include <cstring>

#include "kivconf.h"

namespace kiv {

// Steps from one line of a section text buffer to the next; the buffer ends
// at the first empty line.
inline char *KIVTBXNextLine(char *line) { return line + std::strlen(line) + 1; }

// The whole file named by the data prefix and the file name. On failure,
// absent (when given) tells whether the file is known not to exist: the
// server said so, or there is no server to ask and no local file. Any other
// failure says nothing about the file.
uint32_t KIVTBXGetDataFile(KIVHandle *h, const char *file, char **text, bool *absent = nullptr);

}  // namespace kiv
