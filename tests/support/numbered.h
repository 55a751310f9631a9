// Names with a number: "f" + std::to_string(i) makes GCC 12 at -O2 and above
// report a false -Wrestrict overlap; appending to the prefix does not.
#pragma once

#include <string>

inline std::string numbered(std::string prefix, long n) {
  prefix += std::to_string(n);
  return prefix;
}
