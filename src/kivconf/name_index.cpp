#include "kivconf/name_index.h"

#include <cstring>

#include "common/alloc.h"
#include "kivconf/names.h"

namespace kiv {

namespace {

// Slots stay at most half used, so probe sequences stay short.
bool has_room(const KIVNameIndex *index) { return (index->used + 1) * 2 <= index->capacity; }

void clear(KIVIndexSlot *slots, uint32_t capacity) {
  for (uint32_t i = 0; i < capacity; ++i) slots[i] = {0, kSlotEmpty};
}

void place(KIVNameIndex *index, uint32_t hash, int32_t position) {
  uint32_t mask = index->capacity - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    KIVIndexSlot &slot = index->slots[i];
    if (slot.position == kSlotEmpty) ++index->used;
    if (slot.position == kSlotEmpty || slot.position == kSlotRemoved) {
      slot = {hash, position};
      return;
    }
  }
}

void fill(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key, KIVNameRule rule) {
  clear(index->slots, index->capacity);
  index->used = 0;
  for (int32_t i = 0; i < count; ++i) place(index, KIVNameHash(key(entries, i), rule), i);
}

}  // namespace

uint32_t KIVNameHash(const char *name, KIVNameRule rule) {
  // FNV-1a over the bytes as compared.
  uint32_t h = 2166136261u;
  for (const char *p = name; *p; ++p) {
    char c = rule == KIVNameRule::foldAZ ? KIVFoldAZ(*p) : *p;
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return h;
}

bool KIVSameName(const char *a, const char *b, KIVNameRule rule) {
  return rule == KIVNameRule::foldAZ ? KIVSameNameNoCase(a, b) : std::strcmp(a, b) == 0;
}

uint32_t KIVIndexReserve(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                         KIVNameRule rule) {
  if (index->slots && has_room(index)) return KIV_NO_ERROR;
  if (!index->slots && count + 1 < kIndexFrom) return KIV_NO_ERROR;
  // Room for the entries and the next one at most half full.
  uint64_t want = 2 * (static_cast<uint64_t>(count) + 1);
  uint64_t capacity = 16;
  while (capacity < want) capacity *= 2;
  if (capacity > (uint64_t{1} << 31)) return KIV_ERR_MEMORY;
  auto *slots = static_cast<KIVIndexSlot *>(kiv_malloc(capacity * sizeof(KIVIndexSlot)));
  if (!slots) return KIV_ERR_MEMORY;
  kiv_free(index->slots);
  index->slots = slots;
  index->capacity = static_cast<uint32_t>(capacity);
  fill(index, entries, count, key, rule);
  return KIV_NO_ERROR;
}

void KIVIndexInsert(KIVNameIndex *index, const char *name, int32_t position, KIVNameRule rule) {
  if (index->slots) place(index, KIVNameHash(name, rule), position);
}

int32_t KIVIndexFind(const KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                     const char *name, KIVNameRule rule) {
  if (!index->slots) {
    for (int32_t i = 0; i < count; ++i)
      if (KIVSameName(key(entries, i), name, rule)) return i;
    return -1;
  }
  uint32_t hash = KIVNameHash(name, rule);
  uint32_t mask = index->capacity - 1;
  int32_t first = -1;
  // Equal keys may sit anywhere in the probe sequence (a renamed entry is
  // placed anew), so the whole sequence is read and the lowest position kept.
  for (uint32_t i = hash & mask; index->slots[i].position != kSlotEmpty; i = (i + 1) & mask) {
    const KIVIndexSlot &slot = index->slots[i];
    if (slot.position < 0 || slot.hash != hash) continue;
    if ((first < 0 || slot.position < first) && KIVSameName(key(entries, slot.position), name, rule))
      first = slot.position;
  }
  return first;
}

void KIVIndexRekey(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                   const char *oldName, const char *newName, KIVNameRule rule) {
  if (!index->slots) return;
  uint32_t mask = index->capacity - 1;
  int32_t position = -1;
  for (uint32_t i = KIVNameHash(oldName, rule) & mask; index->slots[i].position != kSlotEmpty;
       i = (i + 1) & mask) {
    KIVIndexSlot &slot = index->slots[i];
    if (slot.position >= 0 && key(entries, slot.position) == newName) {
      position = slot.position;
      slot.position = kSlotRemoved;
      break;
    }
  }
  if (position < 0) return;
  // Removed slots count as used. Renames may fill up to three quarters; then
  // the slots start afresh in the same room (at most half used by entries,
  // so that happens once per quarter of the slots renamed).
  if ((index->used + 1) * 4 > index->capacity * 3) {
    fill(index, entries, count, key, rule);
    return;
  }
  place(index, KIVNameHash(key(entries, position), rule), position);
}

void KIVIndexTruncate(KIVNameIndex *index, int32_t count) {
  if (!index->slots) return;
  for (uint32_t i = 0; i < index->capacity; ++i)
    if (index->slots[i].position >= count) index->slots[i].position = kSlotRemoved;
}

void KIVIndexRelease(KIVNameIndex *index) {
  kiv_free(index->slots);
  *index = {};
}

}  // namespace kiv
