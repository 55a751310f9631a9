// The one place that knows every backend: the operations of a backend type.
#pragma once

#include <cstdint>

#include "model/backend.h"

namespace kiv {

// Null for a type without a backend.
const KIVBackend *KIVBackendOf(int32_t type);

}  // namespace kiv
