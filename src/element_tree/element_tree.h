// The element tree of a parsed page: node kinds, the attribute table with
// its exact slot order, the constructors the HTML parser uses, and the
// queries and markup form the extraction uses.
//
// Nodes are shared by reference (NodeRef); queries return references to the
// tree's own nodes and never copy them. Nothing here changes a finished tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lsr {

// Node kinds in their fixed order.
enum class NodeKind : std::uint8_t {
  Text = 0,
  VerbatimText = 1,
  Element = 2,
  CData = 3,
  Entity = 4,
  Comment = 5,
};

// Returns the kind's name as it appears in assertion messages: "Text",
// "VerbatimText", "Element", "CData", "Entity" or "Comment".
std::string_view kindName(NodeKind kind);

// One stored attribute.
struct Attribute {
  std::string name;
  std::string value;
};

// Open-addressed name-to-value table: MurmurHash3 x86 32-bit (seed 0) home
// slot, linear probing with wrap-around, 64 slots at first, doubled when it
// grows; iterated in slot order. The slots hold small indexes so that an
// empty table stays cheap.
struct AttributeTable {
  // Power-of-two number of slots; 0 is empty, k > 0 refers to entries[k-1].
  std::vector<std::uint32_t> slots;
  std::vector<Attribute> entries;  // in the order first put
};

// Calls `visit(const Attribute&)` for each stored attribute in slot order.
template <typename Visit>
void forEachAttribute(const AttributeTable& table, Visit&& visit) {
  for (std::uint32_t slot : table.slots)
    if (slot != 0) visit(table.entries[slot - 1]);
}

struct Node;
using NodeRef = std::shared_ptr<Node>;

struct Node {
  NodeKind kind;
  std::string text;  // tag name for elements, node text otherwise
  // Elements only: the attribute table, or none (distinct from empty).
  std::unique_ptr<AttributeTable> attributes;
  std::vector<NodeRef> children;  // elements only
};

// ---------------------------------------------------------------------------
// Construction

// Returns a new element with `tag`, no attribute table and no children.
NodeRef newElement(std::string tag);
// Return a new node of that kind holding `text`.
NodeRef newText(std::string text);
NodeRef newComment(std::string text);
NodeRef newCData(std::string text);
NodeRef newVerbatimText(std::string text);
NodeRef newEntity(std::string text);

// Appends `child` at the end of `element`'s children. Raises AssertionError
// when `element` is not an element node.
void appendChild(const NodeRef& element, NodeRef child);

// Returns an empty table: 64 slots, count 0.
AttributeTable newAttributeTable();

// Stores `value` under `name`: replaces in place for a name already present,
// otherwise places it (growing the table first when the growth rule says).
void put(AttributeTable& table, std::string_view name, std::string_view value);

// Makes `table` the element's attribute table. Raises AssertionError when
// `element` is not an element node.
void attachTable(const NodeRef& element, AttributeTable table);

// Returns the MurmurHash3 x86 32-bit hash of `bytes` with seed 0.
std::uint32_t murmurHash3(std::string_view bytes);

// ---------------------------------------------------------------------------
// Queries

// Returns references to the element descendants of `start` whose tag equals
// `tag` byte for byte, in document order (start excluded). Raises
// AssertionError ending "Got " and the kind name when `start` is not an
// element node.
std::vector<NodeRef> descendantSearch(const Node& start, std::string_view tag);

// Returns the number of children of an element (all kinds); 0 otherwise.
std::size_t childCount(const Node& node);

// Returns the element's own attribute table, or nullptr when it has none.
// Raises AssertionError when `node` is not an element node.
const AttributeTable* attributeTable(const Node& node);

// Returns true when `name` is stored in `table`.
bool hasAttribute(const AttributeTable& table, std::string_view name);

// Returns the value stored under `name`; raises KeyError
// "key not found: NAME" when it is absent.
const std::string& attributeValue(const AttributeTable& table,
                                  std::string_view name);

// Returns the element's tag name; raises AssertionError for another kind.
const std::string& tagName(const Node& node);

// Returns the concatenated texts of the text and entity nodes under `node`.
std::string innerText(const Node& node);

// Returns the markup form of `node` (indentation width 2, line breaks on).
std::string markupForm(const Node& node);

}  // namespace lsr
