// The record tables of a handle: a count, a capacity and an array of
// pointers, in this order (queue and group records embed the same triple).
#pragma once

#include <cstdint>

#include "kivconf.h"

template <class T>
struct KIVTable {
  int32_t count;
  int32_t capacity;
  T **array;
};

using KIVParameterTable = KIVTable<KIVParameter>;

// Untyped halves of the table operations below.
bool KIVTableStartRaw(int32_t *capacity, void ***array, int32_t first);
uint32_t KIVTableMakeRoomRaw(int32_t count, int32_t *capacity, void ***array);

// Obtains an empty array of `first` slots. Failure is not an error: the
// table keeps capacity 0 and no array, and the first append obtains one.
template <class T>
bool KIVTableStart(KIVTable<T> *table, int32_t first) {
  table->count = 0;
  return KIVTableStartRaw(&table->capacity, reinterpret_cast<void ***>(&table->array), first);
}

// Appends in insertion order, growing a full table. KIV_ERR_MEMORY when it
// cannot grow; the table is unchanged then.
template <class T>
uint32_t KIVTableAppend(KIVTable<T> *table, T *entry) {
  uint32_t rc = KIVTableMakeRoomRaw(table->count, &table->capacity,
                                    reinterpret_cast<void ***>(&table->array));
  if (rc != KIV_NO_ERROR) return rc;
  table->array[table->count++] = entry;
  return KIV_NO_ERROR;
}
