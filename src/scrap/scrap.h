// Entry extraction: the descriptor record with its one-line text form, and
// the extraction that applies a list of descriptors to an element tree,
// printing its trace.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "element_tree/element_tree.h"

namespace lsr {

// One collected string. Its bytes never change once made, so copies of a
// descriptor share them instead of duplicating them; a copy still behaves
// as a deep one, since neither side can change what the other sees.
struct SharedText {
  // Never changed through any holder; only takeBytes moves them out, from
  // their last holder.
  std::shared_ptr<std::string> bytes;

  SharedText() = default;
  SharedText(std::string text)
      : bytes(std::make_shared<std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  // Returns the bytes (empty for a default-made text).
  std::string_view view() const {
    return bytes ? std::string_view(*bytes) : std::string_view();
  }
  operator std::string_view() const { return view(); }
  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.view() == b.view();
  }
};

// Returns the bytes of `text` and leaves `text` empty: moved out when
// `text` is their only holder, copied when a copy of it still shares them.
// Never fails.
inline std::string takeBytes(SharedText& text) {
  std::shared_ptr<std::string> bytes = std::move(text.bytes);
  if (!bytes) return {};
  if (bytes.use_count() == 1) return std::move(*bytes);
  return *bytes;
}

// One extraction rule with the strings it has collected. An empty text
// field means "not set". Build with designated initializers; omitted fields
// take their defaults. Copies behave as deep ones: appending to the
// `content` of one never shows in the other.
struct EntryDescriptor {
  std::string name{};                 // label, shown in the text form only
  std::string html_tag{};             // target tag; empty: whole-context mode
  std::string html_context_tag{};     // context tag, searched from the root
  std::string html_context_attrs{};   // attribute a context element must carry
  std::string html_context_key{};     // substring of that attribute's value
  std::string contains_string{};      // substring of a target's inner text
  std::string aattrs{};               // attribute looked up on each target
  std::string attrs_key{};            // substring of the target attribute value
  std::vector<SharedText> content{};  // collected strings, in order
  bool getInline = false;             // shown in the text form only
};

// The ordered descriptor list: append with push_back(std::move(d)), reach
// elements by reference with operator[], copy by copying the vector.
using DescriptorList = std::vector<EntryDescriptor>;

// Returns the descriptor's one-line text form: "(" then each of the ten
// fields as "field: value" joined by ", ", then ")". Texts are quoted with
// backslash escapes, `content` is "@[...]", the flag "true" or "false".
// Cannot fail.
std::string descriptorText(const EntryDescriptor& descriptor);

// Where the extraction trace goes: standard output, one output line per
// trace line, unless `capture` names a string, which then receives the
// lines (each ended by a newline) instead.
struct TraceSink {
  std::string* capture = nullptr;
};

// Applies every descriptor of `entry` to the tree below `node`, appending
// the collected strings to each descriptor's `content` in place and writing
// the extraction trace to `sink`, one line per step. A descriptor without
// `html_tag` collects the inner text of its context elements and ends the
// call. Returns a copy of `entry` as it stands at the return. Keeps no
// reference into the tree.
// Raises AssertionError (after the first descriptor line) when `node` is not
// an element node; strings appended before a failure stay in `entry`.
DescriptorList getEntryFromHtml(DescriptorList& entry, const Node& node,
                                TraceSink sink = {});

}  // namespace lsr
