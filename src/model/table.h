// The record tables of a handle: a count, a capacity and an array of
// pointers, in this order (group records embed the same triple), followed by
// the index that finds entries by name; and a queue's parameters, an array
// of records in place of the pointers.
#pragma once

#include <cstdint>

#include "kivconf.h"
#include "model/name_index.h"

namespace kiv {

template <class T>
struct KIVTable {
  int32_t count;
  int32_t capacity;
  T **array;
  KIVNameIndex index;  // by name; unused for a group's queue list
};

struct KIVArena;

// The system parameters: names ignoring case, display names indexed too;
// their records come from the arena.
struct KIVSystemParameters : KIVTable<KIVParameter> {
  KIVNameIndex byDisplayName;
  KIVArena *arena;
};

// The parameters of one queue (exact names): the records themselves, side
// by side in the handle's arena. Every queue has one: it is kept small.
struct KIVQueueParameters {
  int32_t count;
  int32_t capacity;
  KIVParameter *records;  // null: not loaded yet
  KIVNameIndex index;
};

// Untyped halves of the table operations below.
bool KIVTableStartRaw(int32_t *capacity, void ***array, int32_t first);
uint32_t KIVTableMakeRoomRaw(int32_t count, int32_t *capacity, void ***array);

template <class T>
const void *KIVRawArray(const KIVTable<T> &table) {
  return table.array;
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

// Keys of a table of pointers and of an array of records.
template <class T, char *T::*Field>
const char *KIVKeyOf(const void *entries, int32_t position) {
  return static_cast<T *const *>(entries)[position]->*Field;
}
template <class T, char *T::*Field>
const char *KIVRecordKeyOf(const void *entries, int32_t position) {
  return static_cast<const T *>(entries)[position].*Field;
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
