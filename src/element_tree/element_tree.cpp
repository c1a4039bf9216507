// Element tree: the document, the constructors and the read-only queries.
#include "element_tree/element_tree.h"

#include <string>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// The cast is unchecked, so callers establish the kind Element first: a leaf is allocated as a
// bare Node, and reading lastChild or attributes through it would run past its record.
Element& elementOf(Node& node) { return *reinterpret_cast<Element*>(&node); }

// Allocates only a Node, without the child and attribute fields of an Element. The text stays a
// view, and `next` stays null until appendChild links the node.
Node* newLeaf(Document& document, NodeKind kind, std::string_view text) {
  Node* node = makeIn<Node>(document.arena);
  node->textData = text.data();
  node->textSize = text.size();
  node->kind = kind;
  return node;
}

std::string gotKind(const Node& node) {
  std::string detail = "Got ";
  detail += kindName(node.kind);
  return detail;
}

void collectTagged(const Node& element, std::string_view tag,
                   std::vector<const Node*>& result) {
  LSR_FRAME();
  for (const Node& child : children(element)) {
    // Without this test a text node whose content happens to equal the tag, such as the text
    // "div", would match too.
    if (child.kind != NodeKind::Element) continue;
    // Pushing before descending gives document order: for a div holding a div, the outer one comes
    // first.
    if (nodeText(child) == tag) result.push_back(&child);
    LSR_LINE();
    collectTagged(child, tag, result);
  }
}

// Appends to one shared string in document order; recursion goes as deep as the elements are
// nested.
void appendInnerText(const Node& node, std::string& out) {
  LSR_FRAME();
  switch (node.kind) {
    case NodeKind::Element:
      for (const Node& child : children(node)) {
        LSR_LINE();
        appendInnerText(child, out);
      }
      break;
    case NodeKind::Text:
    // An entity contributes its stored text unchanged; nothing is decoded here.
    case NodeKind::Entity: out += nodeText(node); break;
    case NodeKind::VerbatimText:
    case NodeKind::CData:
    case NodeKind::Comment: break;
  }
}

}  // namespace

std::string_view kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::Text: return "Text";
    case NodeKind::VerbatimText: return "VerbatimText";
    case NodeKind::Element: return "Element";
    case NodeKind::CData: return "CData";
    case NodeKind::Entity: return "Entity";
    case NodeKind::Comment: return "Comment";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

void releaseDocument(Document& document) {
  document.arena.release();
  // The root pointed into the released arena, so it must not survive it.
  document.root = nullptr;
}

std::size_t documentBytes(const Document& document) {
  return document.arena.usedBytes();
}

// ---------------------------------------------------------------------------
// Construction

std::string_view storeText(Document& document, std::string_view bytes) {
  return copyIn(document.arena, bytes);
}

Node* newElement(Document& document, std::string_view tag) {
  Element* element = makeIn<Element>(document.arena);
  element->node.textData = tag.data();
  element->node.textSize = tag.size();
  element->node.kind = NodeKind::Element;
  // The node is the record's first member, so this pointer can later be cast back to the whole
  // Element.
  return &element->node;
}
Node* newText(Document& document, std::string_view text) {
  return newLeaf(document, NodeKind::Text, text);
}
Node* newComment(Document& document, std::string_view text) {
  return newLeaf(document, NodeKind::Comment, text);
}
Node* newCData(Document& document, std::string_view text) {
  return newLeaf(document, NodeKind::CData, text);
}
Node* newVerbatimText(Document& document, std::string_view text) {
  return newLeaf(document, NodeKind::VerbatimText, text);
}
Node* newEntity(Document& document, std::string_view text) {
  return newLeaf(document, NodeKind::Entity, text);
}

void appendChild(Node& element, Node& child) {
  LSR_FRAME();
  LSR_ASSERT(element.kind == NodeKind::Element, gotKind(element));
  Element& parent = elementOf(element);
  if (parent.lastChild == nullptr) {
    child.next = &child;  // a ring of one
  } else {
    // Take the first child from the old last child's link before the next line overwrites it.
    // Appending B after A: B.next becomes A, A.next becomes B, and lastChild then moves to B,
    // which closes the ring.
    child.next = parent.lastChild->next;  // the first child
    parent.lastChild->next = &child;
  }
  parent.lastChild = &child;
}

void attachTable(Document& document, Node& element,
                 const AttributeTableBuilder& table) {
  LSR_FRAME();
  LSR_ASSERT(element.kind == NodeKind::Element, gotKind(element));
  // An empty builder still yields a non-null table with count 0. Attaching again only replaces the
  // pointer; the earlier table keeps its arena space until release.
  elementOf(element).attributes = freezeTable(document.arena, table);
}

// ---------------------------------------------------------------------------
// Queries

std::size_t childCount(const Node& node) {
  std::size_t count = 0;
  // Walks the whole list, so the cost grows with the number of children.
  for ([[maybe_unused]] const Node& child : children(node)) ++count;
  return count;
}

const AttributeTable* attributeTable(const Node& node) {
  LSR_FRAME();
  LSR_ASSERT(node.kind == NodeKind::Element, gotKind(node));
  // May be null, so test it before dereferencing it for hasAttribute or attributeValue.
  return asElement(node).attributes;
}

bool hasAttribute(const AttributeTable& table, std::string_view name) {
  return findAttribute(table, name) != nullptr;
}

std::string_view attributeValue(const AttributeTable& table,
                                std::string_view name) {
  LSR_FRAME();
  if (const Attribute* entry = findAttribute(table, name)) return entry->value;
  // No return follows, so this relies on raiseFailure not returning. A name stored with an empty
  // value does not get here.
  raiseFailure("KeyError", "key not found: " + std::string(name));
}

std::string_view tagName(const Node& node) {
  LSR_FRAME();
  LSR_ASSERT(node.kind == NodeKind::Element, gotKind(node));
  return nodeText(node);
}

// Accepts any kind: a text node gives its own text, a comment an empty string.
std::string innerText(const Node& node) {
  LSR_FRAME();
  std::string out;
  LSR_LINE();
  appendInnerText(node, out);
  return out;
}

std::vector<const Node*> descendantSearch(const Node& start,
                                          std::string_view tag) {
  LSR_FRAME();
  LSR_ASSERT(start.kind == NodeKind::Element, gotKind(start));
  std::vector<const Node*> result;
  LSR_LINE();
  collectTagged(start, tag, result);
  return result;
}

}  // namespace lsr
