// JSON value operations: kind names, member count, member iteration, lookup
// and insertion.
//
// An object keeps its members in a list in first-insertion order. Small
// objects are searched by a scan; once an object holds more than
// kJsonIndexThreshold members, an open-addressing table of member indices
// (linear probing, at most half full) answers lookups and insertions.
#include "json_value/json_value.h"

#include <algorithm>
#include <functional>
#include <string>

#include "json_value/json_members.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

std::size_t hashKey(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

// Returns the slot of `index` holding `key`, or the free slot where it
// would go. The index must not be empty.
std::size_t probeSlot(const JsonList<JsonMember>& members,
                      const std::vector<std::size_t>& index,
                      std::string_view key) {
  const std::size_t mask = index.size() - 1;
  std::size_t slot = hashKey(key) & mask;
  while (true) {
    std::size_t entry = index[slot];
    if (entry == 0 || members[entry - 1].key == key) return slot;
    slot = (slot + 1) & mask;
  }
}

// Rebuilds the index for all members, sized to stay at most half full with
// `expected` members. The member list owns a block.
void rebuildIndex(JsonList<JsonMember>& members, std::size_t expected) {
  std::vector<std::size_t>& index = members.makeKeyIndex();
  std::size_t capacity = 32;
  while (capacity < std::max(members.size(), expected) * 2) capacity *= 2;
  index.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::size_t slot = hashKey(members[i].key) & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = i + 1;
  }
}

// Inserts `member` into the member table `members`, moving from it;
// `expected` is the member count the table is likely to reach (sizes a new
// index).
void insertMember(JsonList<JsonMember>& members, JsonMember&& member,
                  std::size_t expected) {
  std::vector<std::size_t>* index = members.keyIndex();
  if (!index || index->empty()) {
    for (JsonMember& existing : members) {
      if (existing.key == member.key) {
        existing.value = std::move(member.value);
        return;
      }
    }
    members.push_back(std::move(member));
    if (members.size() > kJsonIndexThreshold) rebuildIndex(members, expected);
    return;
  }
  std::size_t slot = probeSlot(members, *index, member.key);
  if ((*index)[slot] != 0) {
    members[(*index)[slot] - 1].value = std::move(member.value);
    return;
  }
  members.push_back(std::move(member));
  index = members.keyIndex();  // the block may have moved
  if (members.size() * 2 > index->size())
    rebuildIndex(members, expected);
  else
    (*index)[slot] = members.size();
}

// Returns the member index of `key` in `object`, or -1 when absent.
std::ptrdiff_t findMember(const JsonValue& object, std::string_view key) {
  const JsonList<JsonMember>& members = object.members;
  const std::vector<std::size_t>* index = members.keyIndex();
  if (!index || index->empty()) {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  std::size_t entry = (*index)[probeSlot(members, *index, key)];
  return static_cast<std::ptrdiff_t>(entry) - 1;
}

}  // namespace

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
      return static_cast<std::int64_t>(value.members.size());
    case JsonKind::Array:
      return static_cast<std::int64_t>(value.elements.size());
    default: return 0;
  }
}

const JsonList<JsonMember>& jsonMembers(const JsonValue& value) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot iterate the members of a value of kind ") +
                 std::string(kindName(value)));
  return value.members;
}

const JsonValue& jsonLookup(const JsonValue& value, std::string_view key) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(value.kind == JsonKind::Object,
             std::string("cannot look up a key in a value of kind ") +
                 std::string(kindName(value)));
  std::ptrdiff_t index = findMember(value, key);
  if (index < 0) {
    LSR_LINE();
    raiseFailure("KeyError", "key not found: " + std::string(key));
  }
  return value.members[static_cast<std::size_t>(index)].value;
}

void jsonInsert(JsonValue& object, std::string key, JsonValue member) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(object.kind == JsonKind::Object,
             std::string("cannot insert a member into a value of kind ") +
                 std::string(kindName(object)));
  insertMember(object.members, JsonMember{std::move(key), std::move(member)},
               0);
}

void insertMembers(JsonValue& object, JsonMember* first, JsonMember* last) {
  const std::size_t expected =
      object.members.size() + static_cast<std::size_t>(last - first);
  object.members.reserve(expected);
  for (; first != last; ++first)
    insertMember(object.members, std::move(*first), expected);
}

}  // namespace lsr
