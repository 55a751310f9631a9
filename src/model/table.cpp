#include "model/table.h"

#include "common/alloc.h"

namespace kiv {

namespace {
// Small tables grow by this much, larger ones double, so that filling a
// table of n entries copies O(n) pointers in all.
constexpr int32_t kGrowth = 256;
}

bool KIVTableStartRaw(int32_t *capacity, void ***array, int32_t first) {
  *capacity = 0;
  *array = nullptr;
  if (first <= 0) return true;
  void **block = static_cast<void **>(kiv_calloc(static_cast<std::size_t>(first), sizeof(void *)));
  if (!block) return false;
  *array = block;
  *capacity = first;
  return true;
}

uint32_t KIVTableMakeRoomRaw(int32_t count, int32_t *capacity, void ***array) {
  if (count < *capacity && *array) return KIV_NO_ERROR;
  int32_t base = *array ? *capacity : 0;
  if (base >= INT32_MAX) return KIV_ERR_MEMORY;
  int64_t wanted = base < kGrowth ? int64_t{base} + kGrowth : int64_t{base} * 2;
  int32_t grown = wanted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wanted);
  void **block = static_cast<void **>(kiv_realloc(*array, static_cast<std::size_t>(grown) * sizeof(void *)));
  if (!block) return KIV_ERR_MEMORY;
  *array = block;
  *capacity = grown;
  return KIV_NO_ERROR;
}

}  // namespace kiv
