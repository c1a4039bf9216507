// The attribute table: MurmurHash3, put with the growth rule, freezing
// into an arena, lookups and the slot layout.
#include "element_tree/attribute_table.h"

#include <algorithm>
#include <memory>
#include <span>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

std::uint32_t rotl32(std::uint32_t x, int r) {
  // `r` must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 13 and 15.
  return (x << r) | (x >> (32 - r));
}

// Returns the first empty slot on the probe path of `name`.
std::size_t firstFree(const std::vector<std::uint32_t>& slots,
                      std::string_view name) {
  // The mask replaces a modulo and needs a power-of-two slot count, which starting at 64 and only
  // doubling ensures. The probe compares no names, so callers must know that `name` has no slot
  // yet, and it ends only because the growth rule keeps some slots empty.
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = murmurHash3(name) & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  return slot;
}

// Doubles the number of slots, re-placing the stored names in their old
// slot order.
void grow(std::vector<std::uint32_t>& slots,
          std::span<const Attribute> entries) {
  std::vector<std::uint32_t> larger(slots.size() * 2, 0);
  // Slots hold indices, so the entries themselves stay put. The visiting order matters: names that
  // collide in the larger array settle in the order they are placed, and that decides the
  // iteration order.
  for (std::uint32_t index : slots)
    if (index != 0) larger[firstFree(larger, entries[index - 1].name)] = index;
  slots = std::move(larger);
}

bool mustGrow(std::size_t slots, std::size_t names) {
  // With 64 slots the first test decides: 42 names give 128 < 126, which is false, and 43 give 128
  // < 129, which is true.
  return 2 * slots < 3 * names || slots - names < 4;
}

// Places entry number `count` (the newest, 1-based) after the growth rule.
void place(std::vector<std::uint32_t>& slots,
           std::span<const Attribute> entries, std::size_t count) {
  // The rule looks at the names stored before this one, hence `count - 1`: the 44th name is the
  // one that doubles 64 slots to 128. The newest entry must already be in `entries`, though no
  // slot refers to it yet.
  if (mustGrow(slots.size(), count - 1)) grow(slots, entries);
  slots[firstFree(slots, entries[count - 1].name)] =
      static_cast<std::uint32_t>(count);
}

// Builds the slot array that putting `entries` one by one gives.
void placeAll(std::vector<std::uint32_t>& slots,
              std::span<const Attribute> entries) {
  slots.assign(kInitialSlots, 0);
  // Entries go in one at a time, growth included, because sizing the array up front could settle
  // collisions differently and change the slot order.
  for (std::size_t i = 1; i <= entries.size(); ++i) place(slots, entries, i);
}

// Returns whether `slots` (a power of two in number, from the initial
// size on) hold each of the indexes 1 to `count` exactly once and leave at
// least one slot empty.
bool slotsIndexEveryEntry(const std::vector<std::uint32_t>& slots,
                          std::size_t count) {
  const std::size_t size = slots.size();
  if (size < kInitialSlots || (size & (size - 1)) != 0 || count >= size)
    return false;
  std::vector<bool> seen(count + 1, false);
  std::size_t used = 0;
  for (std::uint32_t index : slots) {
    if (index == 0) continue;
    if (index > count || seen[index]) return false;
    seen[index] = true;
    ++used;
  }
  return used == count;
}

}  // namespace

std::uint32_t murmurHash3(std::string_view bytes) {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  const std::size_t blocks = length / 4;
  std::uint32_t h = 0;

  for (std::size_t i = 0; i < blocks; ++i) {
    const unsigned char* p = data + i * 4;
    // Assembling the word byte by byte gives the same hash on any byte order and needs no aligned
    // input.
    std::uint32_t k = static_cast<std::uint32_t>(p[0]) |
                      static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    k *= c1;
    k = rotl32(k, 15);
    k *= c2;
    h ^= k;
    h = rotl32(h, 13);
    h = h * 5 + 0xe6546b64;
  }

  const unsigned char* tail = data + blocks * 4;
  std::uint32_t k = 0;
  // Takes the one to three bytes left after the last full block; a length of 7 is one block and
  // three tail bytes. Each case falls through to add the lower bytes, and only the last one mixes.
  switch (length & 3) {
    case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl32(k, 15);
      k *= c2;
      h ^= k;
  }

  h ^= static_cast<std::uint32_t>(length);
  // These steps carry the high bits down into the low ones, which are all that the slot mask
  // keeps.
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

void put(AttributeTableBuilder& table, std::string_view name,
         std::string_view value) {
  // No slots means the table is still small enough to scan. The ninth distinct name passes the
  // limit, and placeAll then gives all nine entries their slots at once.
  if (table.slots.empty()) {
    for (Attribute& entry : table.entries)
      if (entry.name == name) {
        entry.value = value;
        return;
      }
    table.entries.push_back({name, value});
    if (table.entries.size() > kScannedTableNames)
      placeAll(table.slots, table.entries);
    return;
  }
  const std::size_t mask = table.slots.size() - 1;
  // An empty slot proves the name absent, as nothing is ever removed singly and so no probe path
  // has gaps.
  for (std::size_t slot = murmurHash3(name) & mask; table.slots[slot] != 0;
       slot = (slot + 1) & mask) {
    Attribute& entry = table.entries[table.slots[slot] - 1];
    if (entry.name == name) {
      entry.value = value;
      return;
    }
  }
  table.entries.push_back({name, value});
  // Probes afresh instead of using the slot found above, because growing changes the mask and
  // moves the names.
  place(table.slots, table.entries, table.entries.size());
}

void clearTable(AttributeTableBuilder& table) {
  table.entries.clear();
  // Emptying the slots also returns the builder to scanning, so the next element starts as a small
  // table.
  table.slots.clear();
}

const AttributeTable* freezeTable(Arena& arena,
                                  const AttributeTableBuilder& table) {
  const std::size_t count = table.entries.size();
  const std::size_t slotCount = table.slots.size();
  // A scanned table's readers place its names in the initial slots with
  // one-byte indexes and no growth, and a slotted table's readers probe
  // until an empty slot and index the entries by the slots.
  LSR_ASSERT(slotCount != 0 || count <= kScannedTableNames,
             "a scanned attribute table holds at most 8 names");
  LSR_ASSERT(slotCount == 0 || slotsIndexEveryEntry(table.slots, count),
             "attribute slots must index every entry once");
  void* block =
      arena.allocateAligned(sizeof(AttributeTable) + count * sizeof(Attribute) +
                                slotCount * sizeof(std::uint32_t),
                            alignof(Attribute));
  auto* frozen = new (block) AttributeTable{
      static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(slotCount)};
  char* after = static_cast<char*>(block) + sizeof(AttributeTable);
  std::uninitialized_copy(table.entries.begin(), table.entries.end(),
                          reinterpret_cast<Attribute*>(after));
  std::uninitialized_copy(
      table.slots.begin(), table.slots.end(),
      reinterpret_cast<std::uint32_t*>(after + count * sizeof(Attribute)));
  return frozen;
}

std::vector<std::uint32_t> slotLayout(const AttributeTable& table) {
  if (table.slotCount != 0)
    return {tableSlots(table), tableSlots(table) + table.slotCount};
  std::vector<std::uint32_t> slots;
  // Replays the puts from the stored order, which gives the slots the builder would have made. At
  // most eight names never trigger growth, so the result has 64 slots.
  placeAll(slots, {tableEntries(table), table.count});
  return slots;
}

const Attribute* findAttribute(const AttributeTable& table,
                               std::string_view name) {
  const Attribute* entries = tableEntries(table);
  if (table.slotCount == 0) {
    // An empty table has a null `entries`, which is never read because the loop does not run.
    for (std::uint32_t i = 0; i < table.count; ++i)
      if (entries[i].name == name) return &entries[i];
    return nullptr;
  }
  const std::uint32_t* slots = tableSlots(table);
  const std::size_t mask = table.slotCount - 1;
  // Follows the same probe path as put, so a stored name is met before the first empty slot.
  for (std::size_t slot = murmurHash3(name) & mask; slots[slot] != 0;
       slot = (slot + 1) & mask) {
    const Attribute& entry = entries[slots[slot] - 1];
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace lsr
