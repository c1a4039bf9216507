// The element tree of a parsed page: node kinds, the document that owns a
// tree, the constructors the HTML parser uses, and the queries and markup
// form the extraction uses.
//
// A Document owns its nodes, attribute tables and built texts in one arena
// and releases them all at once. Nodes are referred to by plain pointers
// that stay valid as long as the document lives; queries return pointers to
// the tree's own nodes and never copy them. Nothing here changes a finished
// tree.
//
// Texts (tag names, node texts, attribute names and values) are views. The
// parser points them into the page wherever the bytes stand as written and
// builds only the texts it changes in the document's arena: so the page's
// bytes must outlive the document built from them. Whoever builds a tree
// by hand passes texts that outlive the document, or stores them first
// with storeText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_tree/arena.h"
#include "element_tree/attribute_table.h"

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

// One node: its kind and text (the tag name for an element) and the link
// to the next node of the same children list. A node of the kind Element
// is always the first member of an Element record, which adds its
// children and attribute table.
//
// An element's children form a ring: the element holds its last child,
// each child links to the next, and the last one links back to the first,
// so that one link reaches both ends. Walk children with `children`.
struct Node {
  const char* textData = nullptr;
  std::uint64_t textSize : 56 = 0;
  NodeKind kind : 8 = NodeKind::Text;
  Node* next = nullptr;  // next sibling; the first one for the last child
};

struct Element {
  Node node;                                   // kind Element, the tag name
  Node* lastChild = nullptr;                   // nullptr: no children
  const AttributeTable* attributes = nullptr;  // none (distinct from empty)
};

// Returns the node's text: the tag name of an element, the node text of
// any other kind.
inline std::string_view nodeText(const Node& node) {
  return {node.textData, static_cast<std::size_t>(node.textSize)};
}

// The cast from an element's node to its record relies on the node being
// the record's first member in a standard-layout record: the two share one
// address (they are pointer-interconvertible).
static_assert(std::is_standard_layout_v<Node>);
static_assert(std::is_standard_layout_v<Element>);
static_assert(offsetof(Element, node) == 0);
static_assert(alignof(Element) >= alignof(Node));
#if defined(__cpp_lib_is_pointer_interconvertible)
static_assert(std::is_pointer_interconvertible_with_class(&Element::node));
#endif

// Returns the element record of an element node; `node` must be of the
// kind Element (unchecked).
inline const Element& asElement(const Node& node) {
  return *reinterpret_cast<const Element*>(&node);
}

// Returns the first child of `node`, or nullptr when it has none (also
// for a node that is not an element).
inline const Node* firstChild(const Node& node) {
  if (node.kind != NodeKind::Element) return nullptr;
  const Node* last = asElement(node).lastChild;
  return last != nullptr ? last->next : nullptr;
}

// The children of a node in order, for range-for.
struct ChildRange {
  struct Iterator {
    const Node* at;
    const Node* last;
    const Node& operator*() const { return *at; }
    Iterator& operator++() {
      at = at == last ? nullptr : at->next;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at == other.at; }
  };
  const Node* first;
  const Node* last;
  Iterator begin() const { return {first, last}; }
  Iterator end() const { return {nullptr, last}; }
};

// Returns the children of `node` (none unless it is an element).
inline ChildRange children(const Node& node) {
  const Node* first = firstChild(node);
  return {first, first != nullptr ? asElement(node).lastChild : nullptr};
}

// A tree and everything it owns. Movable, not copyable; releasing it (or
// its end of life) frees every node at once. Moving keeps every node where
// it is and leaves the moved-from document empty, its root null.
struct Document {
  Arena arena;
  Node* root = nullptr;  // set by the parser; may stay null for hand-built

  Document() = default;
  Document(Document&& other) noexcept
      : arena(std::move(other.arena)),
        root(std::exchange(other.root, nullptr)) {}
  Document& operator=(Document&& other) noexcept {
    arena = std::move(other.arena);
    root = std::exchange(other.root, nullptr);
    return *this;
  }
};

// Releases the document's tree; its root becomes null. Every pointer into
// the tree dangles afterwards.
void releaseDocument(Document& document);

// Returns the number of arena bytes the document's tree takes.
std::size_t documentBytes(const Document& document);

// ---------------------------------------------------------------------------
// Construction. Each returns a node owned by `document`; the text is kept
// as the view given.

// Returns a copy of `bytes` held by the document's arena.
std::string_view storeText(Document& document, std::string_view bytes);

// Returns a new element with `tag`, no attribute table and no children.
Node* newElement(Document& document, std::string_view tag);
// Return a new node of that kind holding `text`.
Node* newText(Document& document, std::string_view text);
Node* newComment(Document& document, std::string_view text);
Node* newCData(Document& document, std::string_view text);
Node* newVerbatimText(Document& document, std::string_view text);
Node* newEntity(Document& document, std::string_view text);

// Appends `child` (a node with no siblings yet) at the end of `element`'s
// children. Raises AssertionError when `element` is not an element node.
void appendChild(Node& element, Node& child);

// Makes a frozen copy of `table` the element's attribute table (the
// entries' bytes are not copied). Raises AssertionError when `element` is
// not an element node.
void attachTable(Document& document, Node& element,
                 const AttributeTableBuilder& table);

// ---------------------------------------------------------------------------
// Queries

// Returns pointers to the element descendants of `start` whose tag equals
// `tag` byte for byte, in document order (start excluded). Raises
// AssertionError ending "Got " and the kind name when `start` is not an
// element node.
std::vector<const Node*> descendantSearch(const Node& start,
                                          std::string_view tag);

// Returns the number of children of an element (all kinds); 0 otherwise.
std::size_t childCount(const Node& node);

// Returns the element's own attribute table, or nullptr when it has none.
// Raises AssertionError when `node` is not an element node.
const AttributeTable* attributeTable(const Node& node);

// Returns true when `name` is stored in `table`.
bool hasAttribute(const AttributeTable& table, std::string_view name);

// Returns the value stored under `name` (a view owned like the table);
// raises KeyError "key not found: NAME" when it is absent.
std::string_view attributeValue(const AttributeTable& table,
                                std::string_view name);

// Returns the element's tag name; raises AssertionError for another kind.
std::string_view tagName(const Node& node);

// Returns the concatenated texts of the text and entity nodes under `node`.
std::string innerText(const Node& node);

// Returns the markup form of `node` (indentation width 2, line breaks on).
std::string markupForm(const Node& node);

}  // namespace lsr
