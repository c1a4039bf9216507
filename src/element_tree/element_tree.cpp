// Element tree: constructors, the attribute table and the read-only queries.
#include "element_tree/element_tree.h"

#include <string>
#include <utility>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

constexpr std::size_t kInitialSlots = 64;

NodeRef newLeaf(NodeKind kind, std::string text) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->text = std::move(text);
  return node;
}

std::string gotKind(const Node& node) {
  std::string detail = "Got ";
  detail += kindName(node.kind);
  return detail;
}

// Probes from the home slot of `name` and returns the slot index holding it,
// or the first empty slot when it is absent. The growth rule keeps at least
// one slot empty, so the probe always ends.
std::size_t probe(const AttributeTable& table, std::string_view name) {
  const std::size_t mask = table.slots.size() - 1;
  std::size_t slot = murmurHash3(name) & mask;
  while (table.slots[slot] != 0 &&
         table.entries[table.slots[slot] - 1].name != name)
    slot = (slot + 1) & mask;
  return slot;
}

// Returns the first empty slot on the probe path of `name`.
std::size_t firstFree(const std::vector<std::uint32_t>& slots,
                      std::string_view name) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = murmurHash3(name) & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  return slot;
}

// Doubles the number of slots, re-placing the stored names in their old
// slot order.
void grow(AttributeTable& table) {
  std::vector<std::uint32_t> larger(table.slots.size() * 2, 0);
  for (std::uint32_t index : table.slots)
    if (index != 0)
      larger[firstFree(larger, table.entries[index - 1].name)] = index;
  table.slots = std::move(larger);
}

void appendTextEscaped(std::string& out, std::string_view text) {
  for (char byte : text) {
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += byte;
    }
  }
}

void appendAttributeEscaped(std::string& out, std::string_view text) {
  for (char byte : text) {
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += byte;
    }
  }
}

void indentStep(std::string& out, std::size_t blanks, bool lineBreaks) {
  if (lineBreaks) out += '\n';
  out.append(blanks, ' ');
}

bool isTextLike(NodeKind kind) {
  return kind == NodeKind::Text || kind == NodeKind::VerbatimText;
}

void collectTagged(const Node& element, std::string_view tag,
                   std::vector<NodeRef>& result) {
  LSR_FRAME();
  for (const NodeRef& child : element.children) {
    if (child->kind != NodeKind::Element) continue;
    if (child->text == tag) result.push_back(child);
    LSR_LINE();
    collectTagged(*child, tag, result);
  }
}

void appendInnerText(const Node& node, std::string& out) {
  LSR_FRAME();
  switch (node.kind) {
    case NodeKind::Element:
      for (const NodeRef& child : node.children) {
        LSR_LINE();
        appendInnerText(*child, out);
      }
      break;
    case NodeKind::Text:
    case NodeKind::Entity: out += node.text; break;
    case NodeKind::VerbatimText:
    case NodeKind::CData:
    case NodeKind::Comment: break;
  }
}

void render(const Node& node, std::string& out, std::size_t indent,
            std::size_t width, bool lineBreaks, bool afterText) {
  LSR_FRAME();
  switch (node.kind) {
    case NodeKind::Text: appendTextEscaped(out, node.text); return;
    case NodeKind::VerbatimText: out += node.text; return;
    case NodeKind::Comment:
      out += "<!-- ";
      appendTextEscaped(out, node.text);
      out += " -->";
      return;
    case NodeKind::CData:
      out += "<![CDATA[";
      out += node.text;
      out += "]]>";
      return;
    case NodeKind::Entity:
      out += '&';
      out += node.text;
      out += ';';
      return;
    case NodeKind::Element: break;
  }

  if (indent > 0 && !afterText) indentStep(out, indent, lineBreaks);
  bool isInline = false;
  for (const NodeRef& child : node.children)
    if (isTextLike(child->kind) || child->kind == NodeKind::Entity) {
      isInline = true;
      break;
    }
  const bool childBreaks = isInline ? false : lineBreaks;

  out += '<';
  out += node.text;
  if (node.attributes)
    forEachAttribute(*node.attributes, [&out](const Attribute& attribute) {
      out += ' ';
      out += attribute.name;
      out += "=\"";
      appendAttributeEscaped(out, attribute.value);
      out += '"';
    });
  if (node.children.empty()) {
    out += " />";
    return;
  }
  out += '>';
  const std::size_t childIndent = isInline ? indent : indent + width;
  bool previousTextLike = false;
  for (const NodeRef& child : node.children) {
    LSR_LINE();
    render(*child, out, childIndent, width, childBreaks, previousTextLike);
    previousTextLike = isTextLike(child->kind);
  }
  if (!isInline) indentStep(out, indent, lineBreaks);
  out += "</";
  out += node.text;
  out += '>';
}

std::uint32_t rotl32(std::uint32_t x, int r) {
  return (x << r) | (x >> (32 - r));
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
  return "Unknown";
}

// ---------------------------------------------------------------------------
// Construction

NodeRef newElement(std::string tag) {
  return newLeaf(NodeKind::Element, std::move(tag));
}
NodeRef newText(std::string text) {
  return newLeaf(NodeKind::Text, std::move(text));
}
NodeRef newComment(std::string text) {
  return newLeaf(NodeKind::Comment, std::move(text));
}
NodeRef newCData(std::string text) {
  return newLeaf(NodeKind::CData, std::move(text));
}
NodeRef newVerbatimText(std::string text) {
  return newLeaf(NodeKind::VerbatimText, std::move(text));
}
NodeRef newEntity(std::string text) {
  return newLeaf(NodeKind::Entity, std::move(text));
}

void appendChild(const NodeRef& element, NodeRef child) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(element->kind == NodeKind::Element, gotKind(*element));
  element->children.push_back(std::move(child));
}

AttributeTable newAttributeTable() {
  AttributeTable table;
  table.slots.assign(kInitialSlots, 0);
  return table;
}

void put(AttributeTable& table, std::string_view name, std::string_view value) {
  // A default-constructed table has no slots yet; give it the initial ones.
  if (table.slots.empty()) table.slots.assign(kInitialSlots, 0);
  std::size_t slot = probe(table, name);
  if (table.slots[slot] != 0) {
    table.entries[table.slots[slot] - 1].value.assign(value);
    return;
  }
  const std::size_t n = table.slots.size();
  const std::size_t c = table.entries.size();
  if (2 * n < 3 * c || n - c < 4) {
    grow(table);
    slot = firstFree(table.slots, name);
  }
  table.entries.push_back(Attribute{std::string(name), std::string(value)});
  table.slots[slot] = static_cast<std::uint32_t>(table.entries.size());
}

void attachTable(const NodeRef& element, AttributeTable table) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(element->kind == NodeKind::Element, gotKind(*element));
  element->attributes = std::make_unique<AttributeTable>(std::move(table));
}

std::uint32_t murmurHash3(std::string_view bytes) {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  const std::size_t blocks = length / 4;
  std::uint32_t h = 0;

  for (std::size_t i = 0; i < blocks; ++i) {
    const unsigned char* p = data + i * 4;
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
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// ---------------------------------------------------------------------------
// Queries

std::vector<NodeRef> descendantSearch(const Node& start, std::string_view tag) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(start.kind == NodeKind::Element, gotKind(start));
  std::vector<NodeRef> result;
  LSR_LINE();
  collectTagged(start, tag, result);
  return result;
}

std::size_t childCount(const Node& node) {
  return node.kind == NodeKind::Element ? node.children.size() : 0;
}

const AttributeTable* attributeTable(const Node& node) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(node.kind == NodeKind::Element, gotKind(node));
  return node.attributes.get();
}

bool hasAttribute(const AttributeTable& table, std::string_view name) {
  if (table.slots.empty()) return false;
  return table.slots[probe(table, name)] != 0;
}

const std::string& attributeValue(const AttributeTable& table,
                                  std::string_view name) {
  LSR_FRAME();
  if (!table.slots.empty()) {
    const std::uint32_t index = table.slots[probe(table, name)];
    if (index != 0) return table.entries[index - 1].value;
  }
  LSR_LINE();
  raiseFailure("KeyError", "key not found: " + std::string(name));
}

const std::string& tagName(const Node& node) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(node.kind == NodeKind::Element, gotKind(node));
  return node.text;
}

std::string innerText(const Node& node) {
  LSR_FRAME();
  std::string out;
  LSR_LINE();
  appendInnerText(node, out);
  return out;
}

std::string markupForm(const Node& node) {
  LSR_FRAME();
  std::string out;
  LSR_LINE();
  render(node, out, 0, 2, true, false);
  return out;
}

}  // namespace lsr
