// The line grammar of all configuration text.
#pragma once

#include <cstdint>

namespace kiv {

// Parses a copy of the line (cut at 4095 bytes) made in buffer, which must
// hold 4096 bytes; key and value point into it. Returns a KIV_ENTRY_* code.
int32_t KIVParseLine(char *buffer, const char *line, char **key, char **value);

}  // namespace kiv
