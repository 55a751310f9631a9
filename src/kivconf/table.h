// The record tables of a handle: a count, a capacity and an array of
// pointers, in this order (queue and group records embed the same triple),
// followed by the index that finds entries by name.
#pragma once

#include <cstdint>

#include "kivconf.h"
#include "kivconf/name_index.h"

namespace kiv {

template <class T>
struct KIVTable {
  int32_t count;
  int32_t capacity;
  T **array;
  KIVNameIndex index;  // by name; unused for a group's queue list
};

struct KIVArena;

// What only the system parameter table has: the index by display name and
// the arena its records come from.
struct KIVSystemTable {
  KIVNameIndex byDisplayName;
  KIVArena *arena;
};

// The system parameters (names ignoring case, display names indexed too) or
// the parameters of one queue (exact names; a queue's array of pointers and
// its records come from the handle's arena). Every queue has one: it is kept
// small.
struct KIVParameterTable : KIVTable<KIVParameter> {
  KIVSystemTable *system;  // null for the parameters of a queue
};

// Untyped halves of the table operations below.
bool KIVTableStartRaw(int32_t *capacity, void ***array, int32_t first);
uint32_t KIVTableMakeRoomRaw(int32_t count, int32_t *capacity, void ***array);

template <class T>
void *const *KIVRawArray(const KIVTable<T> &table) {
  return reinterpret_cast<void *const *>(table.array);
}

// Obtains an empty array of `first` slots. Failure is not an error: the
// table keeps capacity 0 and no array, and the first append obtains one.
template <class T>
bool KIVTableStart(KIVTable<T> *table, int32_t first) {
  table->count = 0;
  return KIVTableStartRaw(&table->capacity, reinterpret_cast<void ***>(&table->array), first);
}

template <class T>
uint32_t KIVTableMakeRoom(KIVTable<T> *table) {
  return KIVTableMakeRoomRaw(table->count, &table->capacity, reinterpret_cast<void ***>(&table->array));
}

// Appends in insertion order, growing a full table geometrically.
// KIV_ERR_MEMORY when it cannot grow; the table is unchanged then.
template <class T>
uint32_t KIVTableAppend(KIVTable<T> *table, T *entry) {
  uint32_t rc = KIVTableMakeRoom(table);
  if (rc != KIV_NO_ERROR) return rc;
  table->array[table->count++] = entry;
  return KIV_NO_ERROR;
}

template <class T, char *T::*Field>
const char *KIVKeyOf(void *const *array, int32_t position) {
  return static_cast<T *>(array[position])->*Field;
}

// Appends and indexes by the name field with the rule. Nothing changes when
// memory runs out (KIV_ERR_MEMORY).
template <class T>
uint32_t KIVTableAppendIndexed(KIVTable<T> *table, T *entry, KIVNameRule rule) {
  uint32_t rc = KIVTableMakeRoom(table);
  if (rc == KIV_NO_ERROR)
    rc = KIVIndexReserve(&table->index, KIVRawArray(*table), table->count, KIVKeyOf<T, &T::name>, rule);
  if (rc != KIV_NO_ERROR) return rc;
  table->array[table->count] = entry;
  KIVIndexInsert(&table->index, entry->name, table->count, rule);
  ++table->count;
  return KIV_NO_ERROR;
}

template <class T>
T *KIVTableFind(const KIVTable<T> &table, const char *name, KIVNameRule rule) {
  int32_t at = KIVIndexFind(&table.index, KIVRawArray(table), table.count, KIVKeyOf<T, &T::name>,
                            name, rule);
  return at < 0 ? nullptr : table.array[at];
}

}  // namespace kiv
