// What each system's implementation supplies to the shared part of the
// platform layer (platform_common.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hooks.h"
#include "platform/per_thread.h"
#include "platform/platform.h"

namespace kiv {

namespace plat {

// Sleeps for real; sleep_ms calls it when no sleep hook is installed.
void os_sleep_ms(uint32_t milliseconds);

}  // namespace plat

}  // namespace kiv
