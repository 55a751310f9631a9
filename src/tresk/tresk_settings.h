// Numeric settings of the transfer clients.
#pragma once

#include <cstdint>

namespace kiv {

// Reads a decimal integer as "%d" does (leading blanks, a sign, digits up to
// the first other character); values beyond 32 bits are clamped. False, with
// *value untouched, when the text does not start with a number.
bool tresk_parse_int(const char *text, int32_t *value);

// KIV_MAX_FILE_BYTES: the most bytes one remote fetch may take, written as a
// decimal number with an optional K, M or G (times 1024, 1024^2, 1024^3).
// -1 (no cap) when unset, not in that form or not positive.
int64_t tresk_max_file_bytes(const char *setting);

}  // namespace kiv
