// The arena's chunks: their sizes, where they come from, and their release.
#include "element_tree/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "process_frame/process_frame.h"

namespace lsr {

struct Arena::Chunk {
  Chunk* previous;
  std::size_t size;  // whole chunk, this header included
  bool mapped;       // a mapping of its own, else from operator new
};

namespace {

// The first chunk of an arena given no hint.
constexpr std::size_t kDefaultChunk = std::size_t{64} << 10;
// No chunk is smaller, whatever the hint.
constexpr std::size_t kSmallestChunk = std::size_t{4} << 10;
// Growth stops doubling here; only a larger request gets a larger chunk.
constexpr std::size_t kLargestChunk = std::size_t{256} << 20;
// Chunks from this size on are mappings of their own, returned to the
// system whole on release and asking for huge pages (one fault per 2 MiB
// instead of one per small page takes much of the cost of filling them).
// Smaller ones come from operator new: glibc's allocator maps chunks of
// this size itself (the threshold it moves with the sizes freed stops at
// 32 MiB), and below it recycles a freed chunk's pages for the next chunk
// without faulting them in again, which a process that builds one tree
// after another gains from.
constexpr std::size_t kMappedChunk = std::size_t{32} << 20;
// The header, rounded so that the bottom end starts at kMaxAlign.
constexpr std::size_t kHeader =
    (sizeof(Arena::Chunk) + Arena::kMaxAlign - 1) & ~(Arena::kMaxAlign - 1);
// A request beyond this is refused as exhausted memory before any size
// computed from it could overflow.
constexpr std::size_t kLargestRequest = std::size_t{1} << 62;

// Returns a new chunk of at least `bytes` bytes, header included, with its
// size and origin recorded. Exhausted memory goes to the allocation failure
// handler, which may free memory and let the attempt repeat.
Arena::Chunk* obtainChunk(std::size_t bytes) {
  if (bytes < kMappedChunk) {
    auto* chunk = static_cast<Arena::Chunk*>(::operator new(bytes));
    chunk->size = bytes;
    chunk->mapped = false;
    return chunk;
  }
  const std::size_t page = systemPageSize();
  bytes = (bytes + page - 1) & ~(page - 1);
  for (;;) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      // A refusal changes nothing but the number of faults.
      ::madvise(mapped, bytes, MADV_HUGEPAGE);
      auto* chunk = static_cast<Arena::Chunk*>(mapped);
      chunk->size = bytes;
      chunk->mapped = true;
      return chunk;
    }
    memoryExhausted();
  }
}

void releaseChunk(Arena::Chunk* chunk) {
  if (chunk->mapped)
    ::munmap(chunk, chunk->size);
  else
    ::operator delete(chunk);
}

}  // namespace

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    release();
    chunks = std::exchange(other.chunks, nullptr);
    bottom = std::exchange(other.bottom, nullptr);
    top = std::exchange(other.top, nullptr);
    nextChunk = std::exchange(other.nextChunk, 0);
    reserved = std::exchange(other.reserved, 0);
    wasted = std::exchange(other.wasted, 0);
  }
  return *this;
}

Arena::~Arena() { release(); }

void Arena::startChunk(std::size_t size) {
  while (size > kLargestRequest) memoryExhausted();
  // However large the hint, a chunk holds at most kLargestChunk, unless one
  // request needs more: that request gets a chunk of its own size. The
  // bottom end of a chunk starts at kMaxAlign, so no padding is needed.
  const std::size_t hinted = std::clamp(nextChunk ? nextChunk : kDefaultChunk,
                                        kSmallestChunk, kLargestChunk);
  Chunk* chunk = obtainChunk(std::max(hinted, size + kHeader));
  chunk->previous = chunks;
  if (chunks != nullptr) wasted += static_cast<std::size_t>(top - bottom);
  chunks = chunk;
  bottom = reinterpret_cast<char*>(chunk) + kHeader;
  top = reinterpret_cast<char*>(chunk) + chunk->size;
  reserved += chunk->size - kHeader;
  // Each chunk doubles the one before, so that a large tree takes few
  // chunks and a small one little memory.
  nextChunk = std::min(chunk->size * 2, kLargestChunk);
}

void Arena::release() noexcept {
  for (Chunk* chunk = chunks; chunk != nullptr;) {
    Chunk* previous = chunk->previous;
    releaseChunk(chunk);
    chunk = previous;
  }
  chunks = nullptr;
  bottom = top = nullptr;
  nextChunk = 0;
  reserved = wasted = 0;
}

}  // namespace lsr
