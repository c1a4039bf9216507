// JSON value operations: kind names, member count, member iteration and
// lookup. Lookup scans the members: a document is read once and then walked
// by iteration.
#include "json_value/json_value.h"

#include <cstdint>
#include <string>

#include "process_frame/process_frame.h"

namespace lsr {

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
  // Reached only when `kind` holds a value without a case above, so a new enumerator reads as
  // "JNull" until it gets its own case.
  return "JNull";
}

std::string_view kindName(const JsonValue& value) {
  return kindName(value.kind);
}

std::int64_t memberCount(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Object:
      // The size comes from the span, not from `value.count`: for a long run that field holds only
      // the marker 0xFFFFFFFF, and `members()` follows it to the real count.
      return static_cast<std::int64_t>(value.members().size());
    case JsonKind::Array:
      return static_cast<std::int64_t>(value.elements().size());
    default: return 0;
  }
}

JsonSpan<JsonMember> jsonMembers(const JsonValue& value) {
  LSR_FRAME();
  // `members()` gives an empty list for other kinds, so without this check an array would pass for
  // an object with no members.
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
  // `member` has to stay a reference into the document's items; with a by-value copy the returned
  // reference would dangle.
  for (const JsonMember& member : value.members())
    if (member.key == key) return member.value;
  raiseFailure("KeyError", "key not found: " + std::string(key));
}

}  // namespace lsr
