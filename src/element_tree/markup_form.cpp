// The markup form: an element tree rendered back as indented markup, with
// attributes in slot order and the two escapings.
#include <string>

#include "element_tree/element_tree.h"
#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// How one node is rendered: its indentation, the indentation width, whether
// line breaks are written, and whether the node follows a text sibling.
struct RenderState {
  std::size_t indent = 0;
  std::size_t width = 2;
  bool lineBreaks = true;
  bool afterText = false;
};

// Where an escaped text stands: node text escapes the apostrophe too, an
// attribute value (always written between double quotes) does not.
enum class EscapeFor : bool { Text, AttributeValue };

void appendEscaped(std::string& out, std::string_view text, EscapeFor where) {
  for (char byte : text) {
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (where == EscapeFor::Text) {
          out += "&apos;";
          break;
        }
        [[fallthrough]];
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

void render(const Node& node, std::string& out, const RenderState& state) {
  LSR_FRAME();
  const std::string_view text = nodeText(node);
  switch (node.kind) {
    case NodeKind::Text: appendEscaped(out, text, EscapeFor::Text); return;
    case NodeKind::VerbatimText: out += text; return;
    case NodeKind::Comment:
      out += "<!-- ";
      appendEscaped(out, text, EscapeFor::Text);
      out += " -->";
      return;
    case NodeKind::CData:
      out += "<![CDATA[";
      out += text;
      out += "]]>";
      return;
    case NodeKind::Entity:
      out += '&';
      out += text;
      out += ';';
      return;
    case NodeKind::Element: break;
  }

  if (state.indent > 0 && !state.afterText)
    indentStep(out, state.indent, state.lineBreaks);
  bool isInline = false;
  for (const Node& child : children(node))
    if (isTextLike(child.kind) || child.kind == NodeKind::Entity) {
      isInline = true;
      break;
    }

  out += '<';
  out += text;
  if (const AttributeTable* table = asElement(node).attributes)
    forEachAttribute(*table, [&out](const Attribute& attribute) {
      out += ' ';
      out += attribute.name;
      out += "=\"";
      appendEscaped(out, attribute.value, EscapeFor::AttributeValue);
      out += '"';
    });
  if (firstChild(node) == nullptr) {
    out += " />";
    return;
  }
  out += '>';
  RenderState child{
      .indent = isInline ? state.indent : state.indent + state.width,
      .width = state.width,
      .lineBreaks = isInline ? false : state.lineBreaks};
  for (const Node& each : children(node)) {
    LSR_LINE();
    render(each, out, child);
    child.afterText = isTextLike(each.kind);
  }
  if (!isInline) indentStep(out, state.indent, state.lineBreaks);
  out += "</";
  out += text;
  out += '>';
}

}  // namespace

std::string markupForm(const Node& node) {
  LSR_FRAME();
  std::string out;
  LSR_LINE();
  render(node, out, RenderState{});
  return out;
}

}  // namespace lsr
