// The library's error texts, kept here because the library does not export
// its own table; a test holds the two equal.
#pragma once

#include <cstdint>

// "" for a code without a text.
const char *error_text(uint32_t code);
