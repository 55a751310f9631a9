// Peak heap use of a stretch of code: this program replaces malloc and its
// companions with counting wrappers around the C library's own allocator.
#pragma once

#include <cstddef>

namespace kivbench {

// False when the counting allocator is not in place (sanitizer builds).
bool heap_meter_available();
// Starts counting from zero bytes held.
void heap_meter_start();
// The most bytes held at once since heap_meter_start.
std::size_t heap_meter_peak();

}  // namespace kivbench
