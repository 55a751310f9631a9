// Memory that one owner releases all at once: blocks carved from large
// chunks, each chunk obtained from kiv_malloc (so that fault injection
// covers it). A configuration handle keeps its records and strings here:
// no heap block each, and one release per chunk at the end. Records are
// carved from the bottom of the free room and texts from its top, so that
// texts of odd lengths leave no padding between records.
#pragma once

#include <cstddef>

namespace kiv {

struct KIVArenaChunk;

struct KIVArena {
  KIVArenaChunk *chunks = nullptr;  // every chunk, for the release
  char *next = nullptr;             // free room of the chunk in use: [next, end)
  char *end = nullptr;
  std::size_t grown = 0;            // bytes of all chunks, which sets the next chunk's size
};

// size bytes aligned for the library's records (pointers and 32-bit
// numbers); null when no chunk can be obtained (the arena is unchanged then).
void *KIVArenaAlloc(KIVArena *arena, std::size_t size);
// Zero-filled.
void *KIVArenaCalloc(KIVArena *arena, std::size_t count, std::size_t size);
char *KIVArenaStrdup(KIVArena *arena, const char *text);
// Zero-filled and aligned as above, from the top of the room with the texts:
// for what records being built need beside them, so that the records stay
// one run that can be shrunk.
void *KIVArenaCallocAside(KIVArena *arena, std::size_t count, std::size_t size);
// Gives back the end of a block of size bytes, keeping newSize of them, when
// it is the block carved last from the bottom; false leaves it as it is.
bool KIVArenaShrink(KIVArena *arena, void *block, std::size_t size, std::size_t newSize);
// Releases every chunk; the arena is empty and usable again.
void KIVArenaRelease(KIVArena *arena);

}  // namespace kiv
