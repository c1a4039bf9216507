// Fuzz target: the HTML page parser, then what the run does with the tree:
// the attribute tables checked entry by entry, the two built-in descriptors,
// the markup form and the inner text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "element_tree/element_tree.h"
#include "fuzz_support.h"
#include "html_page/html_page.h"
#include "main/run.h"
#include "scrap/scrap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lsr::fuzz::discardStandardOutput();
  return 0;
}

namespace {

// Checks every attribute table below `node`: iteration in slot order visits
// each stored name once, the slot layout holds exactly the stored entries,
// and a lookup of each name finds its own entry, whether the table answers
// by scanning or from its slots. Traps on a mismatch.
void checkTables(const lsr::Node& node) {
  LSR_FRAME();
  if (node.kind != lsr::NodeKind::Element) return;
  if (const lsr::AttributeTable* table = lsr::asElement(node).attributes) {
    std::vector<const lsr::Attribute*> visited;
    lsr::forEachAttribute(*table, [&](const lsr::Attribute& attribute) {
      visited.push_back(&attribute);
    });
    if (visited.size() != table->count) __builtin_trap();
    std::size_t occupied = 0;
    for (std::uint32_t slot : lsr::slotLayout(*table)) occupied += slot != 0;
    if (occupied != table->count) __builtin_trap();
    for (const lsr::Attribute* attribute : visited)
      if (lsr::findAttribute(*table, attribute->name) != attribute)
        __builtin_trap();
  }
  for (const lsr::Node& child : lsr::children(node)) {
    LSR_LINE();
    checkTables(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  lsr::Document document;
  // Only a numeric character reference out of range stops the parser.
  lsr::fuzz::completes([&] { document = lsr::parseHtml(page); },
                       {"RangeError", "OverflowError"});
  if (document.root == nullptr) return 0;
  const lsr::Node* root = document.root;
  lsr::fuzz::completes([&] { checkTables(*root); });
  // The extraction fails only for a root that is not an element.
  bool isElement = root->kind == lsr::NodeKind::Element;
  lsr::fuzz::completes(
      [&] {
        lsr::DescriptorList entry;
        entry.push_back(lsr::builtInDescriptor(0));
        entry.push_back(lsr::builtInDescriptor(1));
        lsr::getEntryFromHtml(entry, *root);
      },
      isElement ? std::initializer_list<std::string_view>{}
                : std::initializer_list<std::string_view>{"AssertionError"});
  lsr::fuzz::completes([&] {
    static_cast<void>(lsr::markupForm(*root));
    static_cast<void>(lsr::innerText(*root));
  });
  return 0;
}
