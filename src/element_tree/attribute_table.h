// The attribute table of one element: names and values as written (views),
// with the slot order of an open-addressed table fixed by MurmurHash3 home
// slots, linear probing and doubling from 64 slots. The markup form prints
// attributes in that slot order.
//
// A table is filled through a builder and then frozen into an arena.
// Entries are kept in the order of their first put; small tables answer
// lookups by scanning the few entries (names are unique) and work out the
// slot order only when they are iterated; tables with more names keep the
// slot array itself, so that put and lookup stay constant-time however
// many attributes a page writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "element_tree/arena.h"

namespace lsr {

// One stored attribute. The bytes belong to whoever made the views: the
// page, the arena, or static text.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// Tables with at most this many names keep no slot array.
inline constexpr std::size_t kScannedTableNames = 8;

// The number of slots of a new table.
inline constexpr std::size_t kInitialSlots = 64;

struct AttributeTable;

// A table being filled, only through put and clearTable: the slot order
// that freezeTable keeps and the lookups rely on is the one put's growth
// rule gives. Reusable: clearTable empties it and keeps its memory.
struct AttributeTableBuilder {
  // Returns the number of names stored.
  std::size_t nameCount() const { return entries.size(); }
  // Returns the number of slots: 0 while the table is scanned.
  std::size_t slotCount() const { return slots.size(); }

 private:
  friend void put(AttributeTableBuilder& table, std::string_view name,
                  std::string_view value);
  friend void clearTable(AttributeTableBuilder& table);
  friend const AttributeTable* freezeTable(Arena& arena,
                                           const AttributeTableBuilder& table);

  std::vector<Attribute> entries;    // in the order first put
  std::vector<std::uint32_t> slots;  // empty while scanned; else 0 for an
                                     // empty slot, k for entries[k-1]
};

// A finished table, held by an arena and never changed. The header is
// followed in the same block by `count` entries in the order of their first
// put and then, for a table past the scanned size, `slotCount` slots as in
// the builder; reach them with tableEntries and tableSlots.
struct AttributeTable {
  std::uint32_t count = 0;
  std::uint32_t slotCount = 0;  // 0: scanned, no slots kept
};
static_assert(sizeof(AttributeTable) % alignof(Attribute) == 0);

// Returns the table's entries (nullptr when it has none).
inline const Attribute* tableEntries(const AttributeTable& table) {
  if (table.count == 0) return nullptr;
  return std::launder(reinterpret_cast<const Attribute*>(
      reinterpret_cast<const char*>(&table) + sizeof(AttributeTable)));
}

// Returns the table's slots (nullptr when it keeps none).
inline const std::uint32_t* tableSlots(const AttributeTable& table) {
  if (table.slotCount == 0) return nullptr;
  return std::launder(reinterpret_cast<const std::uint32_t*>(
      reinterpret_cast<const char*>(&table) + sizeof(AttributeTable) +
      table.count * sizeof(Attribute)));
}

// Returns the MurmurHash3 x86 32-bit hash of `bytes` with seed 0.
std::uint32_t murmurHash3(std::string_view bytes);

// Stores `value` under `name` (both views, kept as they are): replaces the
// value in place for a name already stored; otherwise adds the name,
// growing the slots first when 2·slots < 3·names or fewer than 4 slots
// would stay free. Cannot fail.
void put(AttributeTableBuilder& table, std::string_view name,
         std::string_view value);

// Empties the builder, keeping its memory.
void clearTable(AttributeTableBuilder& table);

// Returns a copy of the builder's table placed in `arena` (the entries'
// bytes are not copied). Raises AssertionError when the builder breaks
// what the frozen table's readers rely on (no more names than a scanned
// table holds, or slots that do not index every entry once with one slot
// left empty); put never leaves it so.
const AttributeTable* freezeTable(Arena& arena,
                                  const AttributeTableBuilder& table);

// Returns the table's slot array: its size is the number of slots; 0 marks
// an empty slot, k the k-th entry in put order. Built anew for a scanned
// table.
std::vector<std::uint32_t> slotLayout(const AttributeTable& table);

// Returns the stored entry named `name`, or nullptr.
const Attribute* findAttribute(const AttributeTable& table,
                               std::string_view name);

// Calls `visit(const Attribute&)` for each stored attribute in slot order.
template <typename Visit>
void forEachAttribute(const AttributeTable& table, Visit&& visit) {
  const Attribute* entries = tableEntries(table);
  if (table.count == 1) {
    visit(entries[0]);
    return;
  }
  if (table.slotCount == 0) {
    // At most kScannedTableNames names in the initial slots: no growth.
    std::uint8_t slots[kInitialSlots] = {};
    for (std::uint32_t i = 0; i < table.count; ++i) {
      std::size_t slot = murmurHash3(entries[i].name) & (kInitialSlots - 1);
      while (slots[slot] != 0) slot = (slot + 1) & (kInitialSlots - 1);
      slots[slot] = static_cast<std::uint8_t>(i + 1);
    }
    for (std::uint8_t index : slots)
      if (index != 0) visit(entries[index - 1]);
    return;
  }
  const std::uint32_t* slots = tableSlots(table);
  for (std::uint32_t i = 0; i < table.slotCount; ++i)
    if (slots[i] != 0) visit(entries[slots[i] - 1]);
}

}  // namespace lsr
