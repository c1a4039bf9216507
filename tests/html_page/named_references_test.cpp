// Tests of the named character reference table and its lookup.
#include "html_page/named_references.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lsr {
namespace {

TEST(NamedReferences, TableHoldsTheOneCodePointNamesSortedAndUnique) {
  // Every name of HTML's list that ends in ";" and stands for one code
  // point, without the ";".
  EXPECT_EQ(kNamedReferences.size(), 2032u);
  std::uint32_t lowest = 0xFFFFFFFF, highest = 0;
  for (std::size_t i = 0; i < kNamedReferences.size(); ++i) {
    const NamedReference& entry = kNamedReferences[i];
    if (i > 0) {
      EXPECT_LT(kNamedReferences[i - 1].name, entry.name);
    }
    EXPECT_FALSE(entry.name.empty());
    EXPECT_EQ(entry.name.find(';'), std::string_view::npos) << entry.name;
    EXPECT_EQ(lookupNamedReference(entry.name), entry.codePoint) << entry.name;
    lowest = std::min(lowest, entry.codePoint);
    highest = std::max(highest, entry.codePoint);
  }
  EXPECT_EQ(lowest, 0x9u);
  EXPECT_EQ(highest, 0x1D56Bu);
}

TEST(NamedReferences, LookupMatchesNamesExactly) {
  struct Case {
    std::string_view name;
    std::uint32_t codePoint;
  } cases[] = {
      {"nbsp", 0xA0},
      {"eacute", 0xE9},
      {"hellip", 0x2026},
      {"euro", 0x20AC},
      {"AMP", 0x26},
      {"amp", 0x26},
      {"Tab", 0x9},
      {"NewLine", 0xA},
      {"zopf", 0x1D56B},
      {"AElig", 0xC6},
      {"zwnj", 0x200C},
      {"frac12", 0xBD},
      // Not in the table: wrong case, a semicolon kept, a prefix, two code
      // points, nothing.
      {"NBSP", 0},
      {"nbsp;", 0},
      {"nbs", 0},
      {"nbspx", 0},
      {"NotEqualTilde", 0},
      {"bne", 0},
      {"", 0},
      {"zzzz", 0},
      {"AAAA", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lookupNamedReference(c.name), c.codePoint) << c.name;
}

}  // namespace
}  // namespace lsr
