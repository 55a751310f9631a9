#include "common/arena.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/alloc.h"

namespace kiv {

struct KIVArenaChunk {
  KIVArenaChunk *older;
};

namespace {
// Records hold pointers and 32-bit numbers; texts need no alignment.
constexpr std::size_t kAlign = alignof(void *);
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1u << 20;
// Larger blocks get a chunk of their own, so that little room is left over.
constexpr std::size_t kOwnChunkFrom = 16384;

std::size_t header() { return (sizeof(KIVArenaChunk) + kAlign - 1) & ~(kAlign - 1); }

// Chunks grow with the arena: a small handle takes little, a large one
// few chunks.
std::size_t next_chunk_size(const KIVArena *arena) {
  std::size_t size = arena->grown < kFirstChunk ? kFirstChunk : arena->grown;
  return size > kLargestChunk ? kLargestChunk : size;
}

char *new_chunk(KIVArena *arena, std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - header()) return nullptr;
  auto *chunk = static_cast<KIVArenaChunk *>(kiv_malloc(header() + bytes));
  if (!chunk) return nullptr;
  chunk->older = arena->chunks;
  arena->chunks = chunk;
  arena->grown += bytes;
  return reinterpret_cast<char *>(chunk) + header();
}

std::size_t room(const KIVArena *arena) { return static_cast<std::size_t>(arena->end - arena->next); }

// Makes a fresh chunk the one in use, with room for at least size bytes.
bool start_chunk(KIVArena *arena, std::size_t size) {
  std::size_t bytes = next_chunk_size(arena);
  if (bytes < size) bytes = size;
  char *chunk = new_chunk(arena, bytes);
  if (!chunk) return false;
  arena->next = chunk;
  arena->end = chunk + bytes;
  return true;
}

// Blocks that the room in use cannot take come from a fresh chunk in use
// (the rest of the old one is left), large ones from a chunk of their own.
void *carve_bottom(KIVArena *arena, std::size_t size) {
  if (size == 0) size = 1;
  if (size > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  std::size_t pad = (kAlign - reinterpret_cast<uintptr_t>(arena->next) % kAlign) % kAlign;
  if (!arena->next || pad + size > room(arena)) {
    if (size >= kOwnChunkFrom) return new_chunk(arena, size);
    if (!start_chunk(arena, size)) return nullptr;
    pad = 0;
  }
  char *block = arena->next + pad;
  arena->next = block + size;
  return block;
}

// The top of the room for a block of size bytes at align, or null when the
// room in use cannot take it.
char *top_for(const KIVArena *arena, std::size_t size, std::size_t align) {
  if (!arena->next || size > room(arena)) return nullptr;
  uintptr_t top = (reinterpret_cast<uintptr_t>(arena->end) - size) & ~(uintptr_t{align} - 1);
  return top < reinterpret_cast<uintptr_t>(arena->next) ? nullptr : reinterpret_cast<char *>(top);
}

char *carve_top(KIVArena *arena, std::size_t size, std::size_t align) {
  if (size > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  char *block = top_for(arena, size, align);
  if (!block) {
    if (size >= kOwnChunkFrom) return new_chunk(arena, size);
    // Chunks start aligned for records.
    if (!start_chunk(arena, size)) return nullptr;
    block = top_for(arena, size, align);
    if (!block) return nullptr;
  }
  arena->end = block;
  return block;
}
}  // namespace

void *KIVArenaAlloc(KIVArena *arena, std::size_t size) { return carve_bottom(arena, size); }

void *KIVArenaCalloc(KIVArena *arena, std::size_t count, std::size_t size) {
  if (size && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void *block = KIVArenaAlloc(arena, count * size);
  if (block && count && size) std::memset(block, 0, count * size);
  return block;
}

char *KIVArenaStrdup(KIVArena *arena, const char *text) {
  std::size_t n = std::strlen(text);
  char *copy = carve_top(arena, n + 1, 1);
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

void *KIVArenaCallocAside(KIVArena *arena, std::size_t count, std::size_t size) {
  if (size && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  std::size_t bytes = count * size;
  if (bytes == 0) bytes = 1;
  void *block = carve_top(arena, bytes, kAlign);
  if (block) std::memset(block, 0, bytes);
  return block;
}

bool KIVArenaShrink(KIVArena *arena, void *block, std::size_t size, std::size_t newSize) {
  char *start = static_cast<char *>(block);
  if (newSize > size || !arena->next || start + size != arena->next) return false;
  arena->next = start + newSize;
  return true;
}

void KIVArenaRelease(KIVArena *arena) {
  for (KIVArenaChunk *c = arena->chunks; c;) {
    KIVArenaChunk *older = c->older;
    kiv_free(c);
    c = older;
  }
  *arena = KIVArena{};
}

}  // namespace kiv
