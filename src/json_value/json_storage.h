// Storage behind JSON values: the arena that owns a document's nodes and
// decoded bytes, and the compact runs of items that a value points to.
//
// A value's bytes lie in the text that was read (a string literal that
// needed no decoding, a number literal) or in the arena (one that did); its
// elements and members lie in the arena. Nothing here frees anything on its
// own: the arena releases every block at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lsr {

// A read-only run of `size` items at `items` (pointer and count, 16 bytes).
// Does not own the items.
template <typename T>
struct JsonSpan {
  const T* items = nullptr;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  const T& operator[](std::size_t i) const { return items[i]; }
  const T& back() const { return items[count - 1]; }
};

// The count of a value's items (bytes, elements or members) is 32 bits
// wide to keep the value at 16 bytes. A run of kJsonLongRun items or more
// keeps its pointer and count in a JsonLongRun in the arena instead, with
// the value's count set to kJsonLongRun.
inline constexpr std::uint32_t kJsonLongRun = 0xFFFFFFFF;
struct JsonLongRun {
  const void* items;
  std::size_t count;
};

// A bump allocator over a chain of blocks. Allocations are never freed one
// by one; destroying (or moving from) the arena releases them all. Moving
// the arena keeps every allocation where it is.
struct JsonArena {
  JsonArena() = default;
  // `expectedBytes` sizes the first block (a hint; 0 for the default).
  explicit JsonArena(std::size_t expectedBytes) : nextBlock(expectedBytes) {}
  JsonArena(JsonArena&& other) noexcept;
  JsonArena& operator=(JsonArena&& other) noexcept;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();

  // Returns `size` bytes aligned for any JSON node, owned by the arena.
  // Exhausted memory ends the process (the process-wide new handler).
  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<std::size_t>(limit - next) < size) grow(size);
    char* bytes = next;
    next += size;
    return bytes;
  }

  // Returns whether `size` bytes can be allocated from the latest block,
  // so that an allocation of a size known only by a bound can take the
  // bound and give back the rest without starting a block.
  bool fitsInBlock(std::size_t size) const {
    return static_cast<std::size_t>(limit - next) >= size &&
           static_cast<std::size_t>(limit - next) - size >= kAlign;
  }

  // Gives back the end of the latest allocation, `bytes` of `size` bytes,
  // keeping its first `kept` bytes. Does nothing when another allocation
  // came after it.
  void shrinkLatest(void* bytes, std::size_t size, std::size_t kept) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    kept = (kept + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<char*>(bytes) + size == next) next -= size - kept;
  }

  // Returns the bytes held in blocks, less the unused end of the latest
  // block, for measurements. Never fails.
  std::size_t usedBytes() const;

 private:
  static constexpr std::size_t kAlign = 8;
  struct Block {
    Block* previous;
    std::size_t size;  // bytes after the header
  };
  // Starts a new block that holds at least `size` bytes.
  void grow(std::size_t size);
  void release();

  Block* blocks = nullptr;  // the latest block, which `next` points into
  char* next = nullptr;
  char* limit = nullptr;
  std::size_t nextBlock = 0;
};

}  // namespace lsr
