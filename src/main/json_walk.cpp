// The filtered walk.
//
// With a non-empty filter every member's test looks for the filter in the
// compact JSON text of the member's value. Serialising each value anew would
// cost the document size times its nesting depth. Instead the walk writes the
// root's compact text once: the text of every value is a contiguous slice of
// it, so each member's test becomes "does an occurrence of the filter start
// inside the slice and end inside it". The slices of the members that the
// walk visits are recorded in the order of the walk, and their starts only
// grow, so one forward-moving search over the root text answers every test.
#include "main/json_walk.h"

#include <cstring>
#include <string>
#include <vector>

#include "process_frame/process_frame.h"

namespace lsr {
namespace {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The root's compact text with the value slices of the walked members.
struct FilterIndex {
  std::string_view filter;
  std::string text;
  std::vector<Span> spans;  // in walk order
  std::size_t nextSpan = 0;
  // The first occurrence of the filter at or after `searchedFrom`, or npos.
  std::size_t occurrence = std::string::npos;
  std::size_t searchedFrom = 0;
};

// Appends the compact text of the object `object` to the index text and
// records the slice of each member value, descending into member objects
// (the walk's members) but not into arrays (never walked).
void recordObject(FilterIndex& index, const JsonValue& object) {
  LSR_FRAME();
  std::string& text = index.text;
  text += '{';
  bool first = true;
  for (const JsonMember& member : object.members) {
    if (!first) text += ',';
    first = false;
    appendJsonString(text, member.key);
    text += ':';
    std::size_t slot = index.spans.size();
    index.spans.push_back(Span{text.size(), 0});
    if (member.value.kind == JsonKind::Object) {
      LSR_LINE();
      recordObject(index, member.value);
    } else {
      appendCompactJson(text, member.value);
    }
    index.spans[slot].end = text.size();
  }
  text += '}';
}

void searchFrom(FilterIndex& index, std::size_t from) {
  index.searchedFrom = from;
  index.occurrence = std::string::npos;
  if (from > index.text.size()) return;
  const void* found = memmem(index.text.data() + from, index.text.size() - from,
                             index.filter.data(), index.filter.size());
  if (found)
    index.occurrence = static_cast<std::size_t>(
        static_cast<const char*>(found) - index.text.data());
}

// Returns whether the filter occurs inside `span` of the index text.
bool occursWithin(FilterIndex& index, Span span) {
  // Only the first occurrence at or after the start matters: any later one
  // ends later too.
  if (span.begin < index.searchedFrom ||
      (index.occurrence != std::string::npos && index.occurrence < span.begin))
    searchFrom(index, span.begin);
  return index.occurrence != std::string::npos &&
         index.occurrence + index.filter.size() <= span.end;
}

// One level of the walk; `index` is set when the filter is not empty and
// `current` is the root the index was built for or a member object in it.
void walkLevel(const JsonValue& current, std::int64_t depth,
               std::string_view filter, FilterIndex* index) {
  LSR_FRAME_NAMED("do_another_loop");
  if (memberCount(current) < 1) {
    LSR_LINE();
    outputLine({emptyNodeMarker});
    return;
  }
  LSR_LINE();
  const JsonList<JsonMember>& members = jsonMembers(current);
  for (const JsonMember& member : members) {
    const JsonValue& value = member.value;
    Span span;
    bool passes;
    if (index) {
      span = index->spans[index->nextSpan++];
      passes = occursWithin(*index, span);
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
        if (index) {
          outputLine({std::string_view(index->text)
                          .substr(span.begin, span.end - span.begin)});
        } else {
          outputLine({toCompactJson(value)});
        }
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
  if (filter.empty() || current.kind != JsonKind::Object ||
      current.members.empty()) {
    walkLevel(current, depth, filter, nullptr);
    return;
  }
  FilterIndex index;
  index.filter = filter;
  index.text.reserve(current.members.size() * 2);
  recordObject(index, current);
  searchFrom(index, 0);
  walkLevel(current, depth, filter, &index);
}

}  // namespace lsr
