// What each system's implementation supplies to the shared part of the
// platform layer (platform_common.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kiv {

namespace plat {

// Sleeps for real; sleep_ms calls it when no sleep hook is installed.
void os_sleep_ms(uint32_t milliseconds);

// The system's read and close of an open file, behind read_file_at and
// close_file (which add the read faults).
long os_read_file_at(File file, void *data, std::size_t size, uint64_t offset);
void os_close_file(File file);

}  // namespace plat

}  // namespace kiv
