// Hash index over the names of a table, so that lookups take constant
// expected time while answering exactly as a scan from the first entry would:
// among the entries whose key matches, the one inserted first wins.
#pragma once

#include <cstdint>

#include "kivconf.h"

namespace kiv {

struct KIVIndexCells;

// Every table has one: kept to a pointer, null while the table is scanned.
struct KIVNameIndex {
  KIVIndexCells *cells;
};

enum class KIVNameRule { exact, foldAZ };

// Small tables are scanned: below this many entries an index costs more
// (memory above all: every queue has a parameter table) than it saves.
constexpr int32_t kIndexFrom = 32;

uint32_t KIVNameHash(const char *name, KIVNameRule rule);
bool KIVSameName(const char *a, const char *b, KIVNameRule rule);

// Key access for the untyped index: the name of the entry at a position of
// the table's entries (an array of records or of pointers to them).
using KIVKeyAt = const char *(*)(const void *entries, int32_t position);

// Makes room for one more entry. When the table (count entries) reaches the
// size at which an index pays, the index is built from it. KIV_ERR_MEMORY
// when cells cannot be obtained; the index is unchanged then.
uint32_t KIVIndexReserve(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                         KIVNameRule rule);
// Records the entry at position; room must have been reserved.
void KIVIndexInsert(KIVNameIndex *index, const char *name, int32_t position, KIVNameRule rule);
// The first position whose key matches, or -1.
int32_t KIVIndexFind(const KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                     const char *name, KIVNameRule rule);
// Re-keys the entry whose name has just changed from oldName to the string
// newName (found by that very string); never allocates.
void KIVIndexRekey(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                   const char *oldName, const char *newName, KIVNameRule rule);
// Forgets the entries at count and beyond, for a table cut back to count
// entries; never allocates.
void KIVIndexTruncate(KIVNameIndex *index, int32_t count);
void KIVIndexRelease(KIVNameIndex *index);

}  // namespace kiv
