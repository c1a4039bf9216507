// Fuzz target: the HTML page parser, then what the run does with the tree:
// the two built-in descriptors, the markup form and the inner text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "element_tree/element_tree.h"
#include "fuzz_support.h"
#include "html_page/html_page.h"
#include "main/run.h"
#include "scrap/scrap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lsr::fuzz::discardStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  lsr::Document document;
  // Only a numeric character reference out of range stops the parser.
  lsr::fuzz::completes([&] { document = lsr::parseHtml(page); },
                       {"RangeError", "OverflowError"});
  if (document.root == nullptr) return 0;
  const lsr::Node* root = document.root;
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
