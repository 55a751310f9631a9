// Name comparison of the configuration: ignoring the case of A to Z only, so
// that bytes above 127 never depend on the locale.
#pragma once

#include <cstddef>

namespace kiv {

inline char KIVFoldAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool KIVSameNameNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (KIVFoldAZ(*a) != KIVFoldAZ(*b)) return false;
    if (*a == '\0') return true;
  }
}

// True when text begins with prefix, ignoring the case of A to Z.
inline bool KIVHasPrefixNoCase(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix)
    if (KIVFoldAZ(*text) != KIVFoldAZ(*prefix)) return false;
  return true;
}

}  // namespace kiv
