// JSON value operations (kind names, member count, member iteration and
// lookup) and the arena that owns a document's tree.
//
// The arena hands out memory from blocks by moving a pointer. The first
// block is sized from the caller's hint (the reader passes the length of
// the text, so most documents fit in one block); each further block is
// twice the previous one, so a document of any size needs few blocks and
// wastes at most the unused end of the latest. Large blocks come from the
// system as untouched pages, so the unused end of a block costs address
// space rather than memory.
#include "json_value/json_value.h"

#include <algorithm>
#include <new>
#include <string>

#include "json_value/json_storage.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;
constexpr std::size_t kLargestBlockBytes = std::size_t{1} << 30;

}  // namespace

JsonArena::JsonArena(JsonArena&& other) noexcept
    : blocks(other.blocks),
      next(other.next),
      limit(other.limit),
      nextBlock(other.nextBlock) {
  other.blocks = nullptr;
  other.next = other.limit = nullptr;
}

JsonArena& JsonArena::operator=(JsonArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks = other.blocks;
    next = other.next;
    limit = other.limit;
    nextBlock = other.nextBlock;
    other.blocks = nullptr;
    other.next = other.limit = nullptr;
  }
  return *this;
}

JsonArena::~JsonArena() { release(); }

// Releases the blocks from the latest to the first.
void JsonArena::release() {
  while (blocks) {
    Block* previous = blocks->previous;
    ::operator delete(blocks);
    blocks = previous;
  }
  next = limit = nullptr;
}

// A request larger than the next block gets a block of its own size, so a
// huge string or member list never forces a series of doublings. The block
// that it replaces as the latest keeps its unused end: allocations only
// ever come from the latest block.
void JsonArena::grow(std::size_t size) {
  std::size_t bytes = std::max(nextBlock, kFirstBlockBytes);
  if (bytes < size) bytes = size;
  nextBlock = std::min(bytes * 2, kLargestBlockBytes);
  static_assert(sizeof(Block) % kAlign == 0);
  Block* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes));
  block->previous = blocks;
  block->size = bytes;
  blocks = block;
  next = reinterpret_cast<char*>(block + 1);
  limit = next + bytes;
}

// Walks the chain of blocks.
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

// Member iteration and lookup check that they were given an object. The
// failure message of such a check begins with the position of the check,
// this file, line and column: the run's failure report shows it when the
// walk meets an array as the root, so that report stays the same only
// while the check of member iteration keeps its line in this file.
//
// Lookup scans the members in order. A document is read once and then
// only walked, and the walk reaches every member by iteration; the reader
// has already made the keys of each object unique, so the first key that
// matches is the only one.

JsonSpan<JsonMember> jsonMembers(const JsonValue& value) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot iterate the members of a value of kind ") +
                 std::string(kindName(value)));
  return value.members();
}

const JsonValue& jsonLookup(const JsonValue& value, std::string_view key) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot look up a key in a value of kind ") +
                 std::string(kindName(value)));
  for (const JsonMember& member : value.members())
    if (member.key == key) return member.value;
  LSR_LINE();
  raiseFailure("KeyError", "key not found: " + std::string(key));
}

}  // namespace lsr
