// UTF-8 to UTF-16 for the wide file functions of the platform.
#pragma once

#include <cstddef>

namespace kiv {

// A UTF-16 code unit as the platform's wide file functions take it.
#if defined(_WIN32)
using CmnWChar = wchar_t;
#else
using CmnWChar = char16_t;
#endif

// Converts length bytes of source into target (room for length + 1 units),
// dropping byte-order marks; bytes that are not valid UTF-8 become one unit
// each (ISO 8859-1). Stores the unit count without the terminating 0 unit in
// *count. Returns 0.
int UcsUtf8ToUtf16(std::size_t length, const char *source, std::size_t *count, CmnWChar *target);

// The wide form of a UTF-8 path, or null without memory (or for a null path).
// The caller does not free it; it stays valid until the same thread has made
// two further calls (each thread has its own two slots).
const CmnWChar *CmnWidePath(const char *path);

}  // namespace kiv
