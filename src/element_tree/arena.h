// The bump allocator that holds a parsed page's tree: large chunks handed
// out front to back and released all together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lsr {

// Owns a chain of chunks. Memory handed out stays valid until the arena is
// released or destroyed; nothing in it is ever freed one by one, and no
// destructor runs for what was placed in it (only trivially destructible
// records go there). Movable, not copyable.
struct Arena {
  struct Chunk;               // header at the start of each chunk
  Chunk* chunks = nullptr;    // newest first
  char* cursor = nullptr;     // records: next free byte, growing up
  char* limit = nullptr;      // bytes: last handed out, growing down
  std::size_t nextChunk = 0;  // size of the next chunk (0: the default)
  std::size_t reserved = 0;   // bytes in all chunks, headers included
  std::size_t wasted = 0;     // bytes left unused at the end of old chunks

  Arena() = default;
  Arena(Arena&& other) noexcept { *this = std::move(other); }
  Arena& operator=(Arena&& other) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
};

// Sets the size of the next chunk to at least `bytes` (a hint: the parser
// passes a size in proportion to the page, so that one chunk usually
// holds the whole tree). Pages of a chunk that are never used are never
// touched.
void reserveArena(Arena& arena, std::size_t bytes);

// Starts a new chunk with room for `size` bytes aligned to 16 (the slow path
// of allocateIn). Exhausted memory ends the process through the allocation
// failure handler.
void addChunk(Arena& arena, std::size_t size);

// Returns `size` bytes aligned to `align` (a power of two, at most 16).
// Bytes without alignment come from the top of the chunk downward and
// records from the bottom upward, so that no padding falls between a text
// and the record after it. Exhausted memory ends the process through the
// allocation failure handler.
inline void* allocateIn(Arena& arena, std::size_t size, std::size_t align) {
  if (align == 1) {
    if (size > static_cast<std::size_t>(arena.limit - arena.cursor))
      addChunk(arena, size);
    arena.limit -= size;
    return arena.limit;
  }
  auto address = reinterpret_cast<std::uintptr_t>(arena.cursor);
  std::uintptr_t aligned = (address + align - 1) & ~(align - 1);
  const auto limit = reinterpret_cast<std::uintptr_t>(arena.limit);
  if (aligned > limit || size > static_cast<std::size_t>(limit - aligned)) {
    addChunk(arena, size);
    address = reinterpret_cast<std::uintptr_t>(arena.cursor);
    aligned = (address + align - 1) & ~(align - 1);
  }
  arena.cursor = reinterpret_cast<char*>(aligned + size);
  return reinterpret_cast<void*>(aligned);
}

// Releases every chunk; the arena is empty and usable again.
void releaseArena(Arena& arena);

// Returns the bytes handed out so far, alignment padding included (the
// reserved bytes minus the unused tails and headers).
std::size_t arenaBytesUsed(const Arena& arena);

// Places a value-initialised T (trivially destructible) in the arena.
template <typename T>
T* makeIn(Arena& arena) {
  static_assert(std::is_trivially_destructible_v<T>);
  return new (allocateIn(arena, sizeof(T), alignof(T))) T{};
}

// Returns a copy of `bytes` held by the arena.
inline std::string_view copyIn(Arena& arena, std::string_view bytes) {
  if (bytes.empty()) return {};
  char* copy = static_cast<char*>(allocateIn(arena, bytes.size(), 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, bytes.size()};
}

}  // namespace lsr
