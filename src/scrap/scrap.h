// Entry extraction: the descriptor record with its one-line text form, and
// the extraction that applies a list of descriptors to an element tree,
// printing its trace on standard output.
#pragma once

#include <string>
#include <vector>

#include "element_tree/element_tree.h"

namespace lsr {

// One extraction rule with the strings it has collected. An empty text
// field means "not set". Build with designated initializers; omitted fields
// take their defaults. Copies are deep: a copy shares nothing with its
// source.
struct EntryDescriptor {
  std::string name{};                // label, shown in the text form only
  std::string html_tag{};            // target tag; empty: whole-context mode
  std::string html_context_tag{};    // context tag, searched from the root
  std::string html_context_attrs{};  // attribute a context element must carry
  std::string html_context_key{};    // substring of that attribute's value
  std::string contains_string{};     // substring of a target's inner text
  std::string aattrs{};              // attribute looked up on each target
  std::string attrs_key{};           // substring of the target attribute value
  std::vector<std::string> content{};  // collected strings, in order
  bool getInline = false;              // shown in the text form only
};

// The ordered descriptor list: append with push_back(std::move(d)), reach
// elements by reference with operator[], copy deeply by copying the vector.
using DescriptorList = std::vector<EntryDescriptor>;

// Returns the descriptor's one-line text form: "(" then each of the ten
// fields as "field: value" joined by ", ", then ")". Texts are quoted with
// backslash escapes, `content` is "@[...]", the flag "true" or "false".
// Cannot fail.
std::string descriptorText(const EntryDescriptor& descriptor);

// Applies every descriptor of `entry` to the tree below `node`, appending
// the collected strings to each descriptor's `content` in place and printing
// the extraction trace, one output line per step. A descriptor without
// `html_tag` collects the inner text of its context elements and ends the
// call. Returns a deep copy of `entry` as it stands at the return.
// Raises AssertionError (after the first descriptor line) when `node` is not
// an element node; strings appended before a failure stay in `entry`.
DescriptorList getEntryFromHtml(DescriptorList& entry, const Node& node);

}  // namespace lsr
