// Where C++ meets the C interface: nothing thrown inside may leave an
// exported function. A failed allocation becomes KIV_ERR_MEMORY.
#pragma once

#include <new>

#include "kivconf.h"

namespace kiv {

template <class F>
uint32_t KIVGuardCode(F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return KIV_ERR_MEMORY;
  } catch (...) {
    return KIV_ERR_GENERIC;
  }
}

}  // namespace kiv
