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


void *carve(KIVArena *arena, std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  if (size > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  std::size_t pad = (align - reinterpret_cast<uintptr_t>(arena->next) % align) % align;
  if (arena->next && pad + size <= arena->left) {
    char *block = arena->next + pad;
    arena->next = block + size;
    arena->left -= pad + size;
    return block;
  }
  // A large block gets a chunk of its own; smaller ones go on being carved
  // from the chunk in use.
  if (size >= kOwnChunkFrom) return new_chunk(arena, size);
  std::size_t bytes = next_chunk_size(arena);
  if (bytes < size) bytes = size;
  char *room = new_chunk(arena, bytes);
  if (!room) return nullptr;
  arena->next = room + size;
  arena->left = bytes - size;
  return room;
}
}  // namespace

void *KIVArenaAlloc(KIVArena *arena, std::size_t size) { return carve(arena, size, kAlign); }

void *KIVArenaCalloc(KIVArena *arena, std::size_t count, std::size_t size) {
  if (size && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void *block = KIVArenaAlloc(arena, count * size);
  if (block && count && size) std::memset(block, 0, count * size);
  return block;
}

char *KIVArenaStrdup(KIVArena *arena, const char *text) {
  std::size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(carve(arena, n + 1, 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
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
