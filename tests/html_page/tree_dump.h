// A compact one-line dump of an element tree, for comparing parse results
// with expected trees in tests.
//
//   element:   tag, "{name=\"value\" ...}" when it has an attribute table
//              (in slot order; "{}" for an empty table), then "[child ...]"
//              when it has children
//   text:      "..."            comment: comment"..."     CDATA: cdata"..."
//   verbatim:  verbatim"..."    entity:  entity"..."
//
// Texts are escaped: \" \\ \n \r \t, other bytes outside 0x20-0x7E as \xHH.
#pragma once

#include <string>
#include <string_view>

#include "element_tree/element_tree.h"

namespace lsr::test {

// Returns `bytes` escaped as above, between double quotes.
std::string quoted(std::string_view bytes);

// Returns the dump of `node` and everything below it.
std::string dumpTree(const Node& node);

}  // namespace lsr::test
