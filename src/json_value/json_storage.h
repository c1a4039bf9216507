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

#include "element_tree/arena.h"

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

// The arena that owns a document's nodes and decoded bytes: the shared
// bump allocator. The reader takes nodes with `allocate` (aligned for any
// JSON node), checks with `fitsInBlock` whether a bound fits before taking
// it, and gives the rest back with `shrinkLatest`.
using JsonArena = Arena;

}  // namespace lsr
