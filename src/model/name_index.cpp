#include "model/name_index.h"

#include <cstring>

#include "common/alloc.h"
#include "model/names.h"

namespace kiv {

// The cells follow the header. A cell is 32 bits: the low bits that number
// the cells (capacity - 1) hold the position + 1, 0 for an empty cell and all
// ones for a removed one (a renamed entry left it); the bits above keep the
// high bits of the name's hash, so that most names that differ are told
// apart without reading the entry. At most half the cells hold entries, so a
// position + 1 never reaches all ones.
struct KIVIndexCells {
  uint32_t capacity;  // a power of two, at most 2^31
  uint32_t used;      // entries and removed cells
};

namespace {

constexpr uint32_t kEmpty = 0;

uint32_t *cells_of(KIVIndexCells *c) { return reinterpret_cast<uint32_t *>(c + 1); }
const uint32_t *cells_of(const KIVIndexCells *c) { return reinterpret_cast<const uint32_t *>(c + 1); }

uint32_t mask_of(const KIVIndexCells *c) { return c->capacity - 1; }
uint32_t removed(const KIVIndexCells *c) { return mask_of(c); }
// The hash bits a cell keeps.
uint32_t tag_of(const KIVIndexCells *c, uint32_t hash) { return hash & ~mask_of(c); }

// Cells stay at most half used, so probe sequences stay short.
bool has_room(const KIVIndexCells *c) { return (c->used + 1) * 2 <= c->capacity; }

void place(KIVIndexCells *c, uint32_t hash, int32_t position) {
  uint32_t mask = mask_of(c);
  uint32_t *cells = cells_of(c);
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t &cell = cells[i];
    if (cell == kEmpty) ++c->used;
    if (cell == kEmpty || (cell & mask) == removed(c)) {
      cell = tag_of(c, hash) | (static_cast<uint32_t>(position) + 1);
      return;
    }
  }
}

void fill(KIVIndexCells *c, const void *entries, int32_t count, KIVKeyAt key, KIVNameRule rule) {
  std::memset(cells_of(c), 0, sizeof(uint32_t) * c->capacity);
  c->used = 0;
  for (int32_t i = 0; i < count; ++i) place(c, KIVNameHash(key(entries, i), rule), i);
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
  if (index->cells && has_room(index->cells)) return KIV_NO_ERROR;
  if (!index->cells && count + 1 < kIndexFrom) return KIV_NO_ERROR;
  // Room for the entries and the next one at most half full.
  uint64_t want = 2 * (static_cast<uint64_t>(count) + 1);
  uint64_t capacity = 16;
  while (capacity < want) capacity *= 2;
  if (capacity > (uint64_t{1} << 31)) return KIV_ERR_MEMORY;
  auto *c = static_cast<KIVIndexCells *>(kiv_malloc(sizeof(KIVIndexCells) + capacity * sizeof(uint32_t)));
  if (!c) return KIV_ERR_MEMORY;
  kiv_free(index->cells);
  index->cells = c;
  c->capacity = static_cast<uint32_t>(capacity);
  fill(c, entries, count, key, rule);
  return KIV_NO_ERROR;
}

void KIVIndexInsert(KIVNameIndex *index, const char *name, int32_t position, KIVNameRule rule) {
  if (index->cells) place(index->cells, KIVNameHash(name, rule), position);
}

int32_t KIVIndexFind(const KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                     const char *name, KIVNameRule rule) {
  const KIVIndexCells *c = index->cells;
  if (!c) {
    for (int32_t i = 0; i < count; ++i)
      if (KIVSameName(key(entries, i), name, rule)) return i;
    return -1;
  }
  uint32_t hash = KIVNameHash(name, rule);
  uint32_t mask = mask_of(c);
  uint32_t tag = tag_of(c, hash);
  const uint32_t *cells = cells_of(c);
  int32_t first = -1;
  // Equal keys may sit anywhere in the probe sequence (a renamed entry is
  // placed anew), so the whole sequence is read and the lowest position kept.
  for (uint32_t i = hash & mask; cells[i] != kEmpty; i = (i + 1) & mask) {
    uint32_t cell = cells[i];
    if ((cell & mask) == removed(c) || (cell & ~mask) != tag) continue;
    int32_t position = static_cast<int32_t>((cell & mask) - 1);
    if ((first < 0 || position < first) && KIVSameName(key(entries, position), name, rule)) first = position;
  }
  return first;
}

void KIVIndexRekey(KIVNameIndex *index, const void *entries, int32_t count, KIVKeyAt key,
                   const char *oldName, const char *newName, KIVNameRule rule) {
  KIVIndexCells *c = index->cells;
  if (!c) return;
  uint32_t mask = mask_of(c);
  uint32_t *cells = cells_of(c);
  int32_t position = -1;
  for (uint32_t i = KIVNameHash(oldName, rule) & mask; cells[i] != kEmpty; i = (i + 1) & mask) {
    uint32_t low = cells[i] & mask;
    if (low != removed(c) && key(entries, static_cast<int32_t>(low - 1)) == newName) {
      position = static_cast<int32_t>(low - 1);
      cells[i] = (cells[i] & ~mask) | removed(c);
      break;
    }
  }
  if (position < 0) return;
  // Removed cells count as used. Renames may fill up to three quarters; then
  // the cells start afresh in the same room (at most half used by entries,
  // so that happens once per quarter of the cells renamed).
  if ((c->used + 1) * 4 > c->capacity * 3) {
    fill(c, entries, count, key, rule);
    return;
  }
  place(c, KIVNameHash(key(entries, position), rule), position);
}

void KIVIndexTruncate(KIVNameIndex *index, int32_t count) {
  KIVIndexCells *c = index->cells;
  if (!c) return;
  uint32_t mask = mask_of(c);
  uint32_t *cells = cells_of(c);
  for (uint32_t i = 0; i < c->capacity; ++i) {
    uint32_t low = cells[i] & mask;
    if (low != kEmpty && low != removed(c) && static_cast<int32_t>(low - 1) >= count) cells[i] |= mask;
  }
}

void KIVIndexRelease(KIVNameIndex *index) {
  kiv_free(index->cells);
  *index = {};
}

}  // namespace kiv
