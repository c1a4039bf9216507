// The filtered walk.
//
// With a non-empty filter every member's test looks for the filter in the
// compact JSON text of the member's value. Serialising each value anew would
// cost the document size times its nesting depth. Instead the walk writes the
// root's compact text once, through the same writer as the compact text: the
// text of every value is a contiguous slice of it, so a member passes when an
// occurrence of the filter starts and ends inside its value's slice. The
// slices close in text order, and a slice [begin, end) holds an occurrence
// exactly when the latest occurrence that ends by `end` starts at or after
// `begin`. So the text streams through a small buffer that is searched as it
// fills, each closed slice is settled against the occurrences found, and
// only one pass flag per walked member is kept, in walk order. The arrays
// that pass are serialised again when they are written.
#include "main/json_walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "json_value/json_write.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A sink for the compact writer that searches the text for the filter as it
// streams by and settles the pass flags of the walked members.
struct FilterScan {
  std::string_view filter;
  std::vector<char> buffer;     // the latest bytes of the root's text
  std::size_t used = 0;         // bytes of `buffer` in use
  std::size_t bufferStart = 0;  // text position of buffer[0]
  std::size_t searchFrom = 0;   // buffer offset where the search goes on
  // Text position where the latest occurrence found starts, or kNone.
  std::size_t latest = kNone;
  // Slices closed since the latest settling, in text order.
  struct Slice {
    std::size_t begin;
    std::size_t end;
    std::size_t member;  // walk order
  };
  std::vector<Slice> closed;
  std::vector<bool> passes;    // by walk order
  std::size_t nextMember = 0;  // the walk's reading position in `passes`

  std::size_t position() const { return bufferStart + used; }
  void push(char byte) {
    if (used == buffer.size()) makeRoom();
    buffer[used++] = byte;
  }
  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used == buffer.size()) makeRoom();
      std::size_t n = std::min(bytes.size(), buffer.size() - used);
      std::memcpy(buffer.data() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
    }
  }
  void makeRoom();
};

// Slices closed between two settlings; bounds the memory they take.
constexpr std::size_t kClosedSlices = 4096;

// Returns the buffer offset of the next occurrence of the filter that starts
// at or after `scan.searchFrom` and lies wholly in the buffer, or kNone.
std::size_t nextOccurrence(const FilterScan& scan) {
  if (scan.searchFrom + scan.filter.size() > scan.used) return kNone;
  const void* found =
      memmem(scan.buffer.data() + scan.searchFrom, scan.used - scan.searchFrom,
             scan.filter.data(), scan.filter.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) -
                                          scan.buffer.data())
               : kNone;
}

// Settles every closed slice against the occurrences in the buffer, then
// passes the occurrences that remain.
void settle(FilterScan& scan) {
  std::size_t next = nextOccurrence(scan);
  for (const FilterScan::Slice& slice : scan.closed) {
    while (next != kNone &&
           scan.bufferStart + next + scan.filter.size() <= slice.end) {
      scan.latest = scan.bufferStart + next;
      scan.searchFrom = next + 1;
      next = nextOccurrence(scan);
    }
    scan.passes[slice.member] =
        scan.latest != kNone && scan.latest >= slice.begin;
  }
  scan.closed.clear();
  while (next != kNone) {
    scan.latest = scan.bufferStart + next;
    scan.searchFrom = next + 1;
    next = nextOccurrence(scan);
  }
}

// Settles, then keeps only the bytes that may begin an occurrence still to
// be completed (fewer than the filter's length) at the front of the buffer.
void FilterScan::makeRoom() {
  settle(*this);
  std::size_t keep = std::min(used, filter.size() - 1);
  std::memmove(buffer.data(), buffer.data() + used - keep, keep);
  bufferStart += used - keep;
  used = keep;
  searchFrom = 0;
}

// Writes the compact text of the object `object` into the scan and records
// a slice for each member value, descending into member objects (the walk's
// members) but not into arrays (never walked).
void recordObject(FilterScan& scan, const JsonValue& object) {
  LSR_FRAME();
  writeObjectForm(scan, object.members(), [&](const JsonValue& value) {
    const std::size_t begin = scan.position();
    const std::size_t member = scan.passes.size();
    scan.passes.push_back(false);
    if (value.kind == JsonKind::Object) {
      LSR_LINE();
      recordObject(scan, value);
    } else {
      writeCompactJson(scan, value);
    }
    scan.closed.push_back({begin, scan.position(), member});
    if (scan.closed.size() == kClosedSlices) settle(scan);
  });
}

// One level of the walk; `index` is set when the filter is not empty and
// `current` is the root the index was built for or a member object in it.
void walkLevel(const JsonValue& current, std::int64_t depth,
               std::string_view filter, FilterScan* index) {
  LSR_FRAME_NAMED("do_another_loop");
  if (memberCount(current) < 1) {
    LSR_LINE();
    outputLine({emptyNodeMarker});
    return;
  }
  LSR_LINE();
  const JsonSpan<JsonMember> members = jsonMembers(current);
  for (const JsonMember& member : members) {
    const JsonValue& value = member.value;
    bool passes;
    if (index) {
      passes = index->passes[index->nextMember++];
    } else {
      passes = passesFilter(value, filter);
    }
    if (passes) {
      LSR_LINE();
      outputPiece({">", member.key});
    }
    if (value.kind == JsonKind::Object) {
      LSR_LINE();
      walkLevel(value, depth + 1, filter, index);
    } else if (passes) {
      LSR_LINE();
      outputPiece({" [", kindName(value), "]\n"});
    }
    if (value.kind == JsonKind::Array) {
      if (passes) {
        LSR_LINE();
        outputLine({toCompactJson(value)});
      }
    } else {
      LSR_LINE();
      outputLine({nonArrayMarker});
    }
  }
}

}  // namespace

bool passesFilter(const JsonValue& value, std::string_view filter) {
  if (filter.empty()) return true;
  return toCompactJson(value).find(filter) != std::string::npos;
}

// The walk's frames are those of walkLevel, one per level, recorded under
// the name do_another_loop.
void do_another_loop(const JsonValue& current, std::int64_t depth,
                     std::string_view filter) {
  if (filter.empty() || current.members().empty()) {
    walkLevel(current, depth, filter, nullptr);
    return;
  }
  FilterScan scan;
  scan.filter = filter;
  scan.buffer.resize(
      std::max<std::size_t>(std::size_t{1} << 16, filter.size() * 4));
  recordObject(scan, current);
  settle(scan);
  walkLevel(current, depth, filter, &scan);
}

}  // namespace lsr
