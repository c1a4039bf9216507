// Descriptor text form and the entry extraction with its trace.
#include "scrap/scrap.h"

#include <charconv>
#include <initializer_list>
#include <string_view>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// Indexed by the high and then the low four bits of a byte, so 0x1F comes out as \x1F.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays as it is between the quotes.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the "< 0x20" test
    // below; the unsigned form keeps it out of the escapes.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The separator comes first, so this cannot write the opening field; descriptorText writes the
// name itself.
void appendField(std::string& out, std::string_view name,
                 std::string_view value) {
  out += ", ";
  out += name;
  out += ": ";
  appendQuoted(out, value);
}

// The decimal form of a count, for the trace.
struct Decimal {
  // The largest 64-bit count has 20 digits, so to_chars has room for it. No NUL is written, which
  // is why the length is kept.
  char digits[24];
  std::size_t length;

  explicit Decimal(std::size_t value) {
    length = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  }
  // The view points into this object. A temporary Decimal inside a traceLine call lasts until that
  // call has returned.
  std::string_view view() const { return {digits, length}; }
};

// An empty needle is found in any text, so callers test for "not set" before they ask.
bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Writes one trace line: to standard output, or into the capture string.
void traceLine(TraceSink sink, std::initializer_list<std::string_view> pieces) {
  if (sink.capture == nullptr) {
    outputLine(pieces);
    return;
  }
  // Pieces are joined without separators; the spaces in a trace line come from the pieces
  // themselves.
  for (std::string_view piece : pieces) sink.capture->append(piece);
  sink.capture->push_back('\n');
}

// Selects the context elements of `d` below `root` into `contexts`,
// printing the candidate trace when a context attribute is named.
void selectContexts(const EntryDescriptor& d, const Node& root,
                    std::vector<const Node*>& contexts, TraceSink sink) {
  LSR_FRAME();
  // Without a context attribute each element found is a context. The context key is then not
  // looked at, and no candidate lines are traced.
  if (d.html_context_attrs.empty()) {
    LSR_LINE();
    contexts = descendantSearch(root, d.html_context_tag);
    return;
  }
  LSR_LINE();
  const std::vector<const Node*> candidates =
      descendantSearch(root, d.html_context_tag);
  traceLine(sink, {Decimal(candidates.size()).view()});
  for (const Node* c : candidates) {
    traceLine(sink, {Decimal(childCount(*c)).view()});
    LSR_LINE();
    const AttributeTable* table = attributeTable(*c);
    if (table == nullptr) {
      traceLine(sink, {"no attributes on this tag"});
      continue;
    }
    if (!hasAttribute(*table, d.html_context_attrs)) {
      traceLine(sink,
                {"c.attrs does not have the key: ", d.html_context_attrs});
      continue;
    }
    LSR_LINE();
    const std::string_view value = attributeValue(*table, d.html_context_attrs);
    traceLine(sink, {"c.attrs[key]: ", value});
    // With no key set, carrying the attribute is enough. Contexts are appended here, not assigned
    // as in the branch above, so the caller must pass an empty vector.
    if (d.html_context_key.empty()) {
      contexts.push_back(c);
    } else if (contains(value, d.html_context_key)) {
      contexts.push_back(c);
      traceLine(sink, {"context_key_ MATCH"});
    } else {
      traceLine(sink, {"key does NOT match"});
    }
  }
}

// Handles one target element `x` of descriptor `d`, appending what it
// collects to `d.content`.
void handleTarget(EntryDescriptor& d, const Node& x, TraceSink sink) {
  LSR_FRAME();
  // attrs_key counts only together with aattrs. With neither aattrs nor contains_string set, the
  // target adds nothing.
  if (!d.aattrs.empty()) {
    LSR_LINE();
    const AttributeTable* table = attributeTable(x);
    // A target without the attribute is passed over with no trace line, unlike a context
    // candidate.
    if (table == nullptr || !hasAttribute(*table, d.aattrs)) return;
    LSR_LINE();
    const std::string_view value = attributeValue(*table, d.aattrs);
    LSR_LINE();
    traceLine(sink, {"found key [", d.aattrs, "] in : ", markupForm(x)});
    traceLine(sink, {"value: ", value});
    // contains_string wins over attrs_key: when both are set, the attribute's value is traced but
    // not compared.
    if (!d.contains_string.empty()) {
      LSR_LINE();
      std::string text = innerText(x);
      traceLine(sink, {" and string(innerText): ", text});
      if (contains(text, d.contains_string)) {
        traceLine(sink, {"ATTRS MATCH"});
        d.content.push_back(std::move(text));
      }
    } else if (!d.attrs_key.empty()) {
      if (contains(value, d.attrs_key)) {
        traceLine(sink, {"KEY_MATCH"});
        LSR_LINE();
        d.content.push_back(innerText(x));
      }
    } else {
      // With just the attribute named, its value is collected instead of the inner text.
      // SharedText copies the bytes, so no view into the tree is kept.
      d.content.push_back(value);
    }
  } else if (!d.contains_string.empty()) {
    LSR_LINE();
    std::string text = innerText(x);
    traceLine(sink, {" string(innerText): ", text});
    if (contains(text, d.contains_string)) {
      traceLine(sink, {"PATTERN MATCH"});
      d.content.push_back(std::move(text));
    }
  }
}

}  // namespace

std::string descriptorText(const EntryDescriptor& d) {
  std::string out = "(name: ";
  appendQuoted(out, d.name);
  appendField(out, "html_tag", d.html_tag);
  appendField(out, "html_context_tag", d.html_context_tag);
  appendField(out, "html_context_attrs", d.html_context_attrs);
  appendField(out, "html_context_key", d.html_context_key);
  appendField(out, "contains_string", d.contains_string);
  appendField(out, "aattrs", d.aattrs);
  appendField(out, "attrs_key", d.attrs_key);
  out += ", content: @[";
  for (std::size_t i = 0; i < d.content.size(); ++i) {
    if (i > 0) out += ", ";
    appendQuoted(out, d.content[i]);
  }
  out += "], getInline: ";
  out += d.getInline ? "true" : "false";
  out += ')';
  return out;
}

DescriptorList getEntryFromHtml(DescriptorList& entry, const Node& node,
                                TraceSink sink) {
  LSR_FRAME();
  const std::size_t count = entry.size();
  std::vector<const Node*> contexts;
  for (std::size_t i = 0; i < count; ++i) {
    EntryDescriptor& d = entry[i];
    // The vector is reused, and contexts left from the previous descriptor would otherwise be
    // searched again.
    contexts.clear();
    // The text form is taken before this descriptor is applied, so its content shows what earlier
    // calls collected.
    traceLine(sink, {"descriptor ", Decimal(i).view(),
                     " content: ", descriptorText(d)});
    LSR_LINE();
    selectContexts(d, node, contexts, sink);

    if (d.html_tag.empty()) {
      traceLine(sink,
                {"No html_tag specified, return whole context as string"});
      for (const Node* c : contexts) {
        LSR_LINE();
        d.content.push_back(innerText(*c));
      }
      // With three descriptors and the second lacking html_tag, the third is neither traced nor
      // applied.
      return entry;
    }

    for (const Node* c : contexts) {
      LSR_LINE();
      const std::vector<const Node*> targets = descendantSearch(*c, d.html_tag);
      // Targets are not deduplicated: one found under two contexts is handled once for each.
      for (const Node* x : targets) {
        LSR_LINE();
        handleTarget(d, *x, sink);
      }
    }
  }
  // The copy shares the collected bytes with `entry` through SharedText, but has its own content
  // vectors.
  return entry;
}

}  // namespace lsr
