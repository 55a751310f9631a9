// Numeric settings of the transfer clients.
#pragma once

#include <cstdint>

// Reads a decimal integer as "%d" does (leading blanks, a sign, digits up to
// the first other character); values beyond 32 bits are clamped. False, with
// *value untouched, when the text does not start with a number.
bool tresk_parse_int(const char *text, int32_t *value);
