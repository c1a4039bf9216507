// Test helper: a one-line dump of an element tree for comparing parses.
#include "tree_dump.h"

namespace lsr::test {
namespace {

void dumpInto(std::string& out, const Node& node) {
  switch (node.kind) {
    case NodeKind::Text: break;
    case NodeKind::VerbatimText: out += "verbatim"; break;
    case NodeKind::CData: out += "cdata"; break;
    case NodeKind::Entity: out += "entity"; break;
    case NodeKind::Comment: out += "comment"; break;
    case NodeKind::Element: {
      out += nodeText(node);
      if (const AttributeTable* table = asElement(node).attributes) {
        out += '{';
        bool first = true;
        forEachAttribute(*table, [&](const Attribute& attribute) {
          if (!first) out += ' ';
          first = false;
          out += attribute.name;
          out += '=';
          out += quoted(attribute.value);
        });
        out += '}';
      }
      if (firstChild(node) != nullptr) {
        out += '[';
        bool first = true;
        for (const Node& child : children(node)) {
          if (!first) out += ' ';
          first = false;
          dumpInto(out, child);
        }
        out += ']';
      }
      return;
    }
  }
  out += quoted(nodeText(node));
}

}  // namespace

std::string quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out += c;
        } else {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        }
    }
  }
  out += '"';
  return out;
}

std::string dumpTree(const Node& node) {
  std::string out;
  dumpInto(out, node);
  return out;
}

}  // namespace lsr::test
