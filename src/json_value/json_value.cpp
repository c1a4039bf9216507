// JSON value operations (kind names, member count, member iteration and
// lookup) and the arena that owns a document's tree.
//
// The arena hands out memory from blocks by moving a pointer. The first
// block is sized from the caller's hint (most documents fit in it); each
// further block is twice the previous one, so a document of any size needs
// few blocks and wastes at most the unused end of the latest. Large blocks come
// from the system as untouched pages, so the unused end of a block costs
// address space rather than memory. Lookup scans the members: a document is
// read once and then walked by iteration.
#include "json_value/json_value.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "json_value/json_storage.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;
constexpr std::size_t kLargestBlockBytes = std::size_t{1} << 28;
// Blocks from this size on ask for huge pages: one fault per 2 MiB instead
// of one per 4 KiB takes much of the cost of reading a large document.
constexpr std::size_t kHugePageBlockBytes = std::size_t{4} << 20;
constexpr std::uintptr_t kPage = 4096;

}  // namespace

JsonArena::JsonArena(JsonArena&& other) noexcept
    : blocks(std::exchange(other.blocks, nullptr)),
      next(std::exchange(other.next, nullptr)),
      limit(std::exchange(other.limit, nullptr)),
      nextBlock(other.nextBlock) {}

JsonArena& JsonArena::operator=(JsonArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks = std::exchange(other.blocks, nullptr);
    next = std::exchange(other.next, nullptr);
    limit = std::exchange(other.limit, nullptr);
    nextBlock = other.nextBlock;
  }
  return *this;
}

JsonArena::~JsonArena() { release(); }

void JsonArena::release() {
  while (blocks) {
    Block* previous = blocks->previous;
    ::operator delete(blocks);
    blocks = previous;
  }
  next = limit = nullptr;
}

// However large the hint, a block holds at most kLargestBlockBytes, unless
// one request needs more: that request gets a block of its own size.
void JsonArena::grow(std::size_t size) {
  std::size_t bytes =
      std::clamp(nextBlock, kFirstBlockBytes, kLargestBlockBytes);
  if (bytes < size) bytes = size;
  nextBlock = std::min(bytes * 2, kLargestBlockBytes);
  static_assert(sizeof(Block) % kAlign == 0);
  Block* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes));
  if (bytes >= kHugePageBlockBytes) {
    // For the whole pages inside the block; a refusal changes nothing.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (start + sizeof(Block) + bytes) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  block->previous = blocks;
  block->size = bytes;
  blocks = block;
  next = reinterpret_cast<char*>(block + 1);
  limit = next + bytes;
}

std::size_t JsonArena::usedBytes() const {
  std::size_t total = 0;
  for (const Block* block = blocks; block; block = block->previous)
    total += block->size;
  return total - static_cast<std::size_t>(limit - next);
}

std::string_view kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "JNull";
    case JsonKind::Bool: return "JBool";
    case JsonKind::Int: return "JInt";
    case JsonKind::Float: return "JFloat";
    case JsonKind::String: return "JString";
    case JsonKind::Object: return "JObject";
    case JsonKind::Array: return "JArray";
  }
  return "JNull";
}

std::string_view kindName(const JsonValue& value) {
  return kindName(value.kind);
}

std::int64_t memberCount(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Object:
      return static_cast<std::int64_t>(value.members().size());
    case JsonKind::Array:
      return static_cast<std::int64_t>(value.elements().size());
    default: return 0;
  }
}

JsonSpan<JsonMember> jsonMembers(const JsonValue& value) {
  LSR_FRAME();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot iterate the members of a value of kind ") +
                 std::string(kindName(value)));
  return value.members();
}

const JsonValue& jsonLookup(const JsonValue& value, std::string_view key) {
  LSR_FRAME();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot look up a key in a value of kind ") +
                 std::string(kindName(value)));
  for (const JsonMember& member : value.members())
    if (member.key == key) return member.value;
  raiseFailure("KeyError", "key not found: " + std::string(key));
}

}  // namespace lsr
