// Test fixture for building element trees by hand: one document per test
// owns every node, and every text passed in is stored in its arena, so
// temporaries may be passed freely.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "element_tree/element_tree.h"

namespace lsr::test {

using Attrs = std::vector<std::pair<std::string, std::string>>;

struct TreeFixture : ::testing::Test {
  Document doc;

  std::string_view keep(std::string_view bytes) {
    return storeText(doc, bytes);
  }

  // Returns a builder holding `attrs` put in the order given, names and
  // values stored in the document.
  AttributeTableBuilder table(const Attrs& attrs) {
    AttributeTableBuilder built;
    for (const auto& [name, value] : attrs) put(built, keep(name), keep(value));
    return built;
  }

  // Builds an element; `attrs` are put in the order given. An element
  // without attributes gets no table.
  Node* el(std::string_view tag, const Attrs& attrs = {},
           std::initializer_list<Node*> children = {}) {
    Node* node = lsr::newElement(doc, keep(tag));
    if (!attrs.empty()) attachTable(doc, *node, table(attrs));
    return withChildren(node, children);
  }
  Node* el(std::string_view tag, std::initializer_list<Node*> children) {
    return el(tag, Attrs{}, children);
  }
  // Builds an element with an empty attribute table.
  Node* elWithEmptyTable(std::string_view tag,
                         std::initializer_list<Node*> children = {}) {
    Node* node = lsr::newElement(doc, keep(tag));
    attachTable(doc, *node, AttributeTableBuilder{});
    return withChildren(node, children);
  }

  Node* withChildren(Node* node, std::initializer_list<Node*> children) {
    for (Node* child : children) appendChild(*node, *child);
    return node;
  }

  Node* newText(std::string_view text) { return lsr::newText(doc, keep(text)); }
  Node* newComment(std::string_view text) {
    return lsr::newComment(doc, keep(text));
  }
  Node* newCData(std::string_view text) {
    return lsr::newCData(doc, keep(text));
  }
  Node* newEntity(std::string_view text) {
    return lsr::newEntity(doc, keep(text));
  }
  Node* newVerbatimText(std::string_view text) {
    return lsr::newVerbatimText(doc, keep(text));
  }
};

}  // namespace lsr::test
