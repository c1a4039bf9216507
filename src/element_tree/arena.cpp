// The bump allocator: chunk chain, growth and release.
#include "element_tree/arena.h"

#include <algorithm>
#include <cstdint>

namespace lsr {

// Links the chunks from newest to oldest. The header sits inside the block it describes, so
// freeing the block frees the link too.
struct Arena::Chunk {
  Chunk* previous;
  std::size_t size;  // whole chunk, this header included
};

namespace {

constexpr std::size_t kDefaultChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{16} << 20;
// Rounded up to a multiple of 16 so that the first record of a chunk starts as well aligned as the
// chunk itself.
constexpr std::size_t kHeader = (sizeof(Arena::Chunk) + 15) & ~std::size_t{15};

}  // namespace

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    // The old chunks go first, or the assignments below would lose the only pointer to them. The
    // exchanges leave `other` empty, so its destructor frees nothing.
    releaseArena(*this);
    chunks = std::exchange(other.chunks, nullptr);
    cursor = std::exchange(other.cursor, nullptr);
    limit = std::exchange(other.limit, nullptr);
    nextChunk = std::exchange(other.nextChunk, 0);
    reserved = std::exchange(other.reserved, 0);
    wasted = std::exchange(other.wasted, 0);
  }
  return *this;
}

Arena::~Arena() { releaseArena(*this); }

void addChunk(Arena& arena, std::size_t size) {
  // The 16 spare bytes cover whatever aligning the cursor may skip, so the retry in allocateIn
  // fits without another check.
  std::size_t bytes = std::max(
      arena.nextChunk ? arena.nextChunk : kDefaultChunk, size + kHeader + 16);
  auto* chunk = static_cast<Arena::Chunk*>(::operator new(bytes));
  chunk->previous = arena.chunks;
  chunk->size = bytes;
  // Must run before cursor and limit move to the new chunk, since the gap between them is the old
  // chunk's unused part.
  if (arena.chunks != nullptr)
    arena.wasted += static_cast<std::size_t>(arena.limit - arena.cursor);
  arena.chunks = chunk;
  arena.cursor = reinterpret_cast<char*>(chunk) + kHeader;
  arena.limit = reinterpret_cast<char*>(chunk) + bytes;
  arena.reserved += bytes;
  // Each chunk doubles the one before, up to a bound, so that a large
  // tree takes few chunks and a small one little memory.
  arena.nextChunk = std::min(std::max(bytes, kDefaultChunk) * 2,
                             std::max(kLargestGrowth, bytes));
}

void reserveArena(Arena& arena, std::size_t bytes) {
  // Only ever raises the size, and leaves the current chunk as it is. On a fresh arena a hint
  // below 64 KiB replaces the default, giving a smaller first chunk.
  arena.nextChunk = std::max(arena.nextChunk, bytes);
}

void releaseArena(Arena& arena) {
  for (Arena::Chunk* chunk = arena.chunks; chunk != nullptr;) {
    // Read before the delete, because the link lies in the memory being freed.
    Arena::Chunk* previous = chunk->previous;
    ::operator delete(chunk);
    chunk = previous;
  }
  arena.chunks = nullptr;
  arena.cursor = arena.limit = nullptr;
  arena.nextChunk = 0;
  arena.reserved = arena.wasted = 0;
}

std::size_t arenaBytesUsed(const Arena& arena) {
  std::size_t headers = 0;
  for (const Arena::Chunk* c = arena.chunks; c != nullptr; c = c->previous)
    headers += kHeader;
  // One 64 KiB chunk with a 16-byte header and 100 bytes of text gives 65536 - 0 - 16 - 65420 =
  // 100.
  return arena.reserved - arena.wasted - headers -
         static_cast<std::size_t>(arena.limit - arena.cursor);
}

}  // namespace lsr
