// The arena: the bump allocator that holds a parsed page's tree and a read
// JSON document's values, in chunks released all together.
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
// records go there). Movable: the allocations stay where they are and the
// moved-from arena is empty. Not copyable.
//
// Each chunk is filled from both ends: records, aligned, from the bottom
// upward, and unaligned bytes (texts) from the top downward, so that no
// padding falls between a text and the record after it. The first chunk
// is sized from a hint; each further one doubles the one before, up to a
// bound, unless one request needs more. Large chunks are mappings of their
// own, which ask for huge pages; smaller ones come from operator new.
// Exhausted memory (a chunk that cannot be had) ends the process through
// the allocation failure handler, as operator new does.
struct Arena {
  // The largest alignment a record may ask for.
  static constexpr std::size_t kMaxAlign = 16;
  // The alignment of `allocate`: enough for any record of pointers and
  // 64-bit words.
  static constexpr std::size_t kRecordAlign = 8;

  Arena() = default;
  // `expectedBytes` sizes the first chunk (a hint; 0 for the default).
  explicit Arena(std::size_t expectedBytes) noexcept
      : nextChunk(expectedBytes) {}
  Arena(Arena&& other) noexcept { *this = std::move(other); }
  Arena& operator=(Arena&& other) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Sets the size of the next chunk to at least `bytes` (a hint: a parser
  // passes a size in proportion to its input, so that one chunk usually
  // holds everything). Never fails.
  void reserve(std::size_t bytes) {
    if (bytes > nextChunk) nextChunk = bytes;
  }

  // Returns `size` unaligned bytes, owned by the arena, from the top end
  // of the chunk (a new chunk when they do not fit).
  char* allocateBytes(std::size_t size) {
    if (size > static_cast<std::size_t>(top - bottom)) startChunk(size);
    top -= size;
    return top;
  }

  // Returns `size` bytes aligned to `align` (a power of two, at most
  // kMaxAlign), owned by the arena, from the bottom end of the chunk (a
  // new chunk when they do not fit between the aligned bottom and the top).
  void* allocateAligned(std::size_t size, std::size_t align) {
    std::uintptr_t at = alignedBottom(align);
    if (!fitsAt(at, size)) {
      startChunk(size);
      at = alignedBottom(align);
    }
    bottom = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }

  // Returns `size` bytes aligned to kRecordAlign (allocateAligned).
  void* allocate(std::size_t size) {
    return allocateAligned(size, kRecordAlign);
  }

  // Returns whether allocate(`size`) is served from the latest chunk, so
  // that an allocation whose size is known only by a bound can take the
  // bound and give back the rest (shrinkLatest) without starting a chunk.
  bool fitsInBlock(std::size_t size) const {
    return fitsAt(alignedBottom(kRecordAlign), size);
  }

  // Gives back the end of the latest bottom-end allocation, `bytes` of
  // `size` bytes, keeping its first `kept` (at most `size`) bytes: the next
  // allocation may take them. Does nothing when another allocation from
  // the bottom end came after it.
  void shrinkLatest(void* bytes, std::size_t size, std::size_t kept) {
    char* start = static_cast<char*>(bytes);
    if (start + size == bottom) bottom = start + kept;
  }

  // Returns the bytes handed out so far and not given back, alignment
  // padding included (the chunks' room less their unused parts). Never
  // fails.
  std::size_t usedBytes() const {
    return reserved - wasted - static_cast<std::size_t>(top - bottom);
  }

  // Releases every chunk; the arena is empty and usable again, with the
  // default size for its next chunk.
  void release() noexcept;

  // The header at the start of each chunk (opaque outside the arena).
  struct Chunk;

 private:
  std::uintptr_t alignedBottom(std::size_t align) const {
    const auto address = reinterpret_cast<std::uintptr_t>(bottom);
    return (address + align - 1) & ~(align - 1);
  }
  // Whether `size` bytes from `at` (the aligned bottom, which padding may
  // have pushed past the top) end at or below the top.
  bool fitsAt(std::uintptr_t at, std::size_t size) const {
    const auto end = reinterpret_cast<std::uintptr_t>(top);
    return at <= end && size <= end - at;
  }
  // Starts a chunk with room for `size` bytes at any alignment up to
  // kMaxAlign (the slow path of both ends). Exhausted memory ends the
  // process through the allocation failure handler.
  void startChunk(std::size_t size);

  Chunk* chunks = nullptr;    // newest first; `bottom` and `top` lie in it
  char* bottom = nullptr;     // records: the next free byte, growing up
  char* top = nullptr;        // bytes: the last handed out, growing down
  std::size_t nextChunk = 0;  // size of the next chunk (0: the default)
  std::size_t reserved = 0;   // room in all chunks, headers excluded
  std::size_t wasted = 0;     // room left unused at the end of old chunks
};

// Places a value-initialised T (trivially destructible) in the arena and
// returns it; the arena owns it.
template <typename T>
T* makeIn(Arena& arena) {
  static_assert(std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= Arena::kMaxAlign);
  return new (arena.allocateAligned(sizeof(T), alignof(T))) T{};
}

// Returns a copy of `bytes` held by the arena (unaligned, from the top
// end).
inline std::string_view copyIn(Arena& arena, std::string_view bytes) {
  if (bytes.empty()) return {};
  char* copy = arena.allocateBytes(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, bytes.size()};
}

}  // namespace lsr
