// Tests of the element tree: constructors, the attribute table and its slot
// order, the queries and the markup form.
#include "element_tree/element_tree.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "failure_of.h"
#include "process_frame/process_frame.h"
#include "tree_fixture.h"

namespace lsr {
namespace {

using test::Attrs;
using test::failureOf;

using MarkupForm = test::TreeFixture;
using AttributeTableTest = test::TreeFixture;
using InnerText = test::TreeFixture;
using DescendantSearch = test::TreeFixture;
using ChildCount = test::TreeFixture;
using DeepTrees = test::TreeFixture;

// Returns `prefix` followed by `i` in decimal.
std::string numbered(std::string_view prefix, int i) {
  // The prefix is copied into a string first because a string_view cannot be joined with + to the
  // std::string that to_string returns.
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// Collects the names in the order forEachAttribute visits them. Each name is copied into a string
// of its own, so the result can be compared with lists built by placed() or by hand, whatever
// happens to the table later.
std::vector<std::string> namesInSlotOrder(const AttributeTable& table) {
  std::vector<std::string> names;
  forEachAttribute(
      table, [&](const Attribute& a) { names.push_back(std::string(a.name)); });
  return names;
}

// Returns the frozen copy of a builder's table, as an element holds it.
const AttributeTable& frozen(Document& doc,
                             const AttributeTableBuilder& builder) {
  // The copy lies in the document's arena, so the returned reference outlives this call but must
  // not be used once that arena is released. The builder stays usable: tests go on putting names
  // into it and freeze it again.
  return *freezeTable(doc.arena, builder);
}

// Attributes are expected by slot, not in the order written. In row 3 href is put first, yet class
// (slot 30) is printed before href (46) and title (55). In row 5 the text "y" makes div inline
// although it comes last, so even the b before it gets no line break.
TEST_F(MarkupForm, WorkedExamples) {
  struct Case {
    const char* label;
    Node* node;
    std::string expected;
  } cases[] = {
      {"1 text child",
       el("p", {{"class", "css-svet6u"}},
          {newText("3 rooms & balcony <new>, it's free")}),
       "<p class=\"css-svet6u\">3 rooms &amp; balcony &lt;new&gt;, it&apos;s "
       "free</p>"},
      {"2 several kinds",
       el("div", {{"class", "css-19re50j"}, {"id", "main"}},
          {el("p", {newText("Hi")}), el("br"), newComment(" note "),
           newCData("x<y")}),
       "<div class=\"css-19re50j\" id=\"main\">\n  <p>Hi</p>\n  <br /><!--  "
       "note  --><![CDATA[x<y]]>\n</div>"},
      {"3 slot order and escapings",
       el("a", {{"href", "/x?a=1&b=2"}, {"class", "link"}, {"title", "it's"}},
          {newText("it's")}),
       "<a class=\"link\" href=\"/x?a=1&amp;b=2\" "
       "title=\"it's\">it&apos;s</a>"},
      {"4 nested without text",
       el("ul", {el("li", {el("a", {{"href", "/1"}}, {newText("one")})}),
                 el("li", {el("img", {{"src", "i.png"}, {"alt", ""}})})}),
       "<ul>\n  <li>\n    <a href=\"/1\">one</a>\n  </li>\n  <li>\n    <img "
       "src=\"i.png\" alt=\"\" />\n  </li>\n</ul>"},
      {"5 inline element whose first child is an element",
       el("top", {el("div", {el("b", {newText("x")}), newText("y")})}),
       "<top>\n  <div>  <b>x</b>y</div>\n</top>"},
      {"6 white space in text nodes",
       el("div", {newText("\n  "), el("p", {newText("x")}), newText("\n")}),
       "<div>\n  <p>x</p>\n</div>"},
      {"7 comment as only child", el("div", {newComment("a&b")}),
       "<div><!-- a&amp;b -->\n</div>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(markupForm(*c.node), c.expected) << c.label;
}

// The "top" element around several rows puts div one level down, where indentation becomes
// visible. A child b shows which rule applied: four blanks on a new line in a block div, two
// blanks on the same line in an inline div, none right after a text.
TEST_F(MarkupForm, OtherNodeKindsAndEdges) {
  Node* quoted = el("q", {{"v", "\"<&>'\x01\xC3\xA9"}});
  // This element has a table with no entries, while an element built without attributes has no
  // table at all. Both must print without a blank after the tag name.
  Node* emptyTable = elWithEmptyTable("p", {newText("x")});

  struct Case {
    const char* label;
    Node* node;
    std::string expected;
  } cases[] = {
      {"text alone", newText("a<b>\"c\"&'d'\n"),
       "a&lt;b&gt;&quot;c&quot;&amp;&apos;d&apos;\n"},
      {"comment alone", newComment("<x>"), "<!-- &lt;x&gt; -->"},
      {"cdata unescaped", newCData("a&<b>"), "<![CDATA[a&<b>]]>"},
      {"entity", newEntity("nbsp"), "&nbsp;"},
      {"verbatim unescaped", newVerbatimText("<i>&"), "<i>&"},
      {"childless element", el("br"), "<br />"},
      {"attribute escaping keeps apostrophe, control and high bytes", quoted,
       "<q v=\"&quot;&lt;&amp;&gt;'\x01\xC3\xA9\" />"},
      {"empty table prints like no table", emptyTable, "<p>x</p>"},
      {"entity makes inline but sets no after-text flag",
       el("top", {el("div", {newEntity("nbsp"), el("b", {newText("x")})})}),
       "<top>\n  <div>&nbsp;  <b>x</b></div>\n</top>"},
      {"verbatim text sets the after-text flag",
       el("top", {el("div", {newVerbatimText("v"), el("b", {newText("x")})})}),
       "<top>\n  <div>v<b>x</b></div>\n</top>"},
      {"cdata does not make inline",
       el("top", {el("div", {newCData("c"), el("b", {newText("x")})})}),
       "<top>\n  <div><![CDATA[c]]>\n    <b>x</b>\n  </div>\n</top>"},
      {"an element after a text child gets no blanks",
       el("top", {el("div", {el("b", {newText("x")}), newText("t"), el("i")})}),
       "<top>\n  <div>  <b>x</b>t<i /></div>\n</top>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(markupForm(*c.node), c.expected) << c.label;
}

// Rows taken from the rendering rules: line breaks are switched off for the
// whole subtree of an inline element, only a text or verbatim text sibling
// suppresses an element's indentation, and names are written unescaped.
TEST_F(MarkupForm, IndentationBelowInlineElementsAndUnescapedNames) {
  // An inline element does not add a level of indentation for its children. In the first row div
  // is indented by 2, so ul would get 2 as well, but the text before it suppresses them. The li
  // inside ul then gets 4 blanks and the closing ul tag 2, all on one line.
  struct Case {
    const char* label;
    Node* node;
    std::string expected;
  } cases[] = {
      {"a block element below an inline one keeps its blanks, no breaks",
       el("top", {el("div", {newText("t"), el("ul", {el("li")})})}),
       "<top>\n  <div>t<ul>    <li />  </ul></div>\n</top>"},
      {"a comment between text and element ends the after-text flag",
       el("top", {el("div", {newText("t"), newComment("c"),
                             el("b", {newText("x")})})}),
       "<top>\n  <div>t<!-- c -->  <b>x</b></div>\n</top>"},
      {"a comment child stays on the opening tag's line at depth",
       el("top", {el("div", {newComment("c"), el("p", {newText("x")})})}),
       "<top>\n  <div><!-- c -->\n    <p>x</p>\n  </div>\n</top>"},
      {"a verbatim text child makes its element inline",
       el("top", {el("div", {newVerbatimText("v")})}),
       "<top>\n  <div>v</div>\n</top>"},
      {"comment text escapes quotes and apostrophes",
       newComment("it's \"q\" & <b>"),
       "<!-- it&apos;s &quot;q&quot; &amp; &lt;b&gt; -->"},
      {"tag and attribute names are written unescaped",
       el("a<b", {{"n&m\"", "v"}}), "<a<b n&m\"=\"v\" />"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(markupForm(*c.node), c.expected) << c.label;
}

// Other tests here rely on these slots to predict the printed order and to force collisions: type
// and async share slot 19, id and nonce 33, href and value 46. If the hash changes, those
// expectations change with it.
TEST_F(AttributeTableTest, HomeSlotsOfCommonNames) {
  struct Case {
    const char* name;
    // The slot where probing starts in a table of 64 slots. A name can end up further on when this
    // slot is taken.
    std::uint32_t slot;
  } cases[] = {{"src", 0},    {"style", 4},    {"lang", 7},   {"type", 19},
               {"async", 19}, {"content", 20}, {"class", 30}, {"rel", 31},
               {"id", 33},    {"nonce", 33},   {"alt", 36},   {"href", 46},
               {"value", 46}, {"name", 48},    {"title", 55}};
  // Masking with 63 equals the remainder modulo 64, because the number of slots is a power of two.
  for (const Case& c : cases)
    EXPECT_EQ(murmurHash3(c.name) & 63u, c.slot) << c.name;
}

TEST_F(AttributeTableTest, MurmurHashReferenceValues) {
  // Published MurmurHash3 x86 32-bit values for seed 0; they cover every
  // tail length.
  EXPECT_EQ(murmurHash3(""), 0u);
  // The length has to be given: built from the pointer alone, the view would stop at the first
  // zero byte, be empty, and hash to 0 like the row above.
  EXPECT_EQ(murmurHash3(std::string_view("\0", 1)), 0x514E28B7u);
  EXPECT_EQ(murmurHash3(std::string_view("\0\0", 2)), 0x30F4C306u);
  EXPECT_EQ(murmurHash3(std::string_view("\0\0\0", 3)), 0x85F0B427u);
  EXPECT_EQ(murmurHash3(std::string_view("\0\0\0\0", 4)), 0x2362F9DEu);
  // Thirteen bytes make three full blocks of four and a tail of one, so this row runs the block
  // loop and the tail step together.
  EXPECT_EQ(murmurHash3("Hello, world!"), 0xC0363E43u);
  EXPECT_EQ(murmurHash3("\xff\xff\xff\xff"), 0x76293B50u);
}

// A name takes the first free slot from its home slot on, so names that collide print in put
// order. In the third row content sits in its home slot 20 and async in 19; type also starts at
// 19, finds 19 and 20 taken, and lands in 21, after content.
TEST_F(AttributeTableTest, SlotOrder) {
  struct Case {
    const char* label;
    // Order matters here: the first two rows hold the same attributes and differ only in which is
    // put first.
    Attrs puts;
    std::string expected;
  } cases[] = {
      {"type before async",
       {{"type", "t"}, {"async", ""}},
       "<s type=\"t\" async=\"\" />"},
      {"async before type",
       {{"async", ""}, {"type", "t"}},
       "<s async=\"\" type=\"t\" />"},
      {"collision pushes the next home slot on",
       {{"content", "c"}, {"async", "a"}, {"type", "t"}},
       "<s async=\"a\" content=\"c\" type=\"t\" />"},
      {"repeated name keeps its slot",
       {{"id", "1"}, {"class", "a"}, {"id", "2"}},
       "<s class=\"a\" id=\"2\" />"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(markupForm(*el("s", c.puts)), c.expected) << c.label;

  // The same puts as in the last row, now checked on the table itself, since the markup shows the
  // order but not the slot numbers.
  AttributeTableBuilder builder;
  put(builder, "id", "1");
  put(builder, "class", "a");
  put(builder, "id", "2");
  const AttributeTable& table = frozen(doc, builder);
  EXPECT_EQ(table.count, 2u);
  // slotLayout gives the number of the entry in each slot, counted from 1 in the order of first
  // puts. Here id was put first and is 1, class is 2, and the second put of id adds no entry.
  EXPECT_EQ(slotLayout(table)[30], 2u);  // class
  EXPECT_EQ(slotLayout(table)[33], 1u);  // id, value replaced in place
  EXPECT_EQ(attributeValue(table, "id"), "2");

  put(builder, "CLASS", "b");  // names differ by case: a new name
  const AttributeTable& more = frozen(doc, builder);
  EXPECT_EQ(more.count, 3u);
  EXPECT_EQ(attributeValue(more, "class"), "a");
  EXPECT_EQ(attributeValue(more, "CLASS"), "b");
}

// Three names compete around the end of the table. The first takes slot 63, the second starts at
// 63 and wraps to 0, and src, whose home slot is 0, is pushed on to 1.
TEST_F(AttributeTableTest, ProbingWrapsFromTheLastSlotToSlotZero) {
  std::vector<std::string> last;  // names whose home slot is 63
  // Searches n0, n1, n2 and so on until two names hash to the last slot, so the test needs no
  // names worked out by hand.
  for (int i = 0; last.size() < 2; ++i) {
    std::string name = numbered("n", i);
    if ((murmurHash3(name) & 63u) == 63u) last.push_back(name);
  }
  Node* node = el("w", {{last[0], "1"}, {last[1], "2"}, {"src", "3"}});
  const AttributeTable& table = *attributeTable(*node);
  const std::vector<std::uint32_t> slots = slotLayout(table);
  EXPECT_EQ(slots[63], 1u);
  EXPECT_EQ(slots[0], 2u);
  EXPECT_EQ(slots[1], 3u);
  // Wrapping makes the name put first come last in slot order.
  EXPECT_EQ(namesInSlotOrder(table),
            (std::vector<std::string>{last[1], "src", last[0]}));
  EXPECT_TRUE(hasAttribute(table, "src"));
  EXPECT_EQ(attributeValue(table, last[1]), "2");
  EXPECT_FALSE(hasAttribute(table, "n-absent"));
}

// Places `names` (already in order) into `slotCount` slots by probing.
std::vector<std::string> placed(const std::vector<std::string>& names,
                                std::size_t slotCount) {
  // An independent model of the table to compare against. An empty string marks a free slot, so
  // names must not be empty. slotCount must be a power of two for the mask to work and larger than
  // the number of names, or the search for a free slot would not end.
  std::vector<std::string> slots(slotCount);
  for (const std::string& name : names) {
    std::size_t slot = murmurHash3(name) & (slotCount - 1);
    while (!slots[slot].empty()) slot = (slot + 1) & (slotCount - 1);
    slots[slot] = name;
  }
  std::vector<std::string> order;
  for (const std::string& name : slots)
    if (!name.empty()) order.push_back(name);
  return order;
}

TEST_F(AttributeTableTest, GrowsAtThe44thAndThe87thName) {
  AttributeTableBuilder table;
  std::vector<std::string> written;
  for (int i = 0; i < 43; ++i) {
    written.push_back(numbered("attr", i));
    put(table, keep(written.back()), keep(std::to_string(i)));
  }
  ASSERT_EQ(table.slotCount(), 64u);
  const std::vector<std::string> before = namesInSlotOrder(frozen(doc, table));
  // Re-placing in slot order and in put order must differ for these names,
  // or this test could not tell the two apart.
  ASSERT_NE(placed(before, 128), placed(written, 128));

  put(table, "attr0", "again");  // a repeated name never grows the table
  EXPECT_EQ(table.slotCount(), 64u);

  put(table, "attr43", "43");
  ASSERT_EQ(table.slotCount(), 128u);
  std::vector<std::string> expected = before;
  expected.push_back("attr43");
  const AttributeTable& grown = frozen(doc, table);
  EXPECT_EQ(namesInSlotOrder(grown), placed(expected, 128));
  for (int i = 1; i <= 43; ++i)
    EXPECT_EQ(attributeValue(grown, numbered("attr", i)), std::to_string(i));
  EXPECT_EQ(attributeValue(grown, "attr0"), "again");

  for (int i = 44; i < 86; ++i) put(table, keep(numbered("attr", i)), "");
  EXPECT_EQ(table.slotCount(), 128u);
  put(table, "attr86", "");
  EXPECT_EQ(table.slotCount(), 256u);
  EXPECT_EQ(table.nameCount(), 87u);
}

// Tables of every size up to past the second growth, put one name at a
// time: each frozen table visits its names once, in the order of its slot
// layout, and finds each one. A scanned table kept past the size whose
// slots never grow (its order would part from the layout from the 44th
// name on), or a freeze check stricter than the growth rule, shows here.
TEST_F(AttributeTableTest, EveryTableSizeFreezesToItsSlotLayout) {
  AttributeTableBuilder builder;
  std::vector<std::string> names;
  for (int count = 0; count <= 100; ++count) {
    if (count > 0) {
      names.push_back(numbered("a", count));
      put(builder, keep(names.back()), "v");
    }
    ASSERT_EQ(builder.nameCount(), names.size());
    const AttributeTable& table = frozen(doc, builder);
    std::vector<std::string> bySlots;
    for (std::uint32_t index : slotLayout(table))
      if (index != 0) bySlots.push_back(names[index - 1]);
    EXPECT_EQ(namesInSlotOrder(table), bySlots) << count;
    for (const std::string& name : names)
      EXPECT_TRUE(hasAttribute(table, name)) << count << " " << name;
  }
}

TEST_F(AttributeTableTest, LookupOfAnAbsentNameIsAKeyError) {
  // this-> is needed because the new variable is already in scope in its own initialiser and hides
  // the fixture's method of the same name.
  const AttributeTable& table = frozen(doc, this->table({{"class", "x"}}));
  Failure failure = failureOf([&] { attributeValue(table, "Class"); });
  EXPECT_EQ(failure.type, "KeyError");
  EXPECT_EQ(failure.message, "key not found: Class");
  EXPECT_FALSE(hasAttribute(table, "Class"));
  EXPECT_FALSE(hasAttribute(frozen(doc, {}), "class"));

  // Past the scanned size the table answers from its slots: the same
  // answers for present and absent names.
  Attrs many;
  for (int i = 0; i < 50; ++i)
    many.push_back({numbered("n", i), std::to_string(i)});
  const AttributeTable& large = frozen(doc, this->table(many));
  // Without slots the checks below would only repeat the scan of a small table, so the test stops
  // here if this one has none.
  ASSERT_NE(large.slotCount, 0u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(attributeValue(large, numbered("n", i)), std::to_string(i));
  EXPECT_FALSE(hasAttribute(large, "n50"));
  EXPECT_EQ(failureOf([&] { attributeValue(large, "N1"); }).message,
            "key not found: N1");
}

// Callers can tell an element without a table, which gives a null pointer, from one whose table
// has no entries, which gives a table with count 0.
TEST_F(AttributeTableTest, AccessorDistinguishesNoTableFromEmptyTable) {
  Node* bare = el("p");
  Node* empty = elWithEmptyTable("p");
  EXPECT_EQ(attributeTable(*bare), nullptr);
  ASSERT_NE(attributeTable(*empty), nullptr);
  EXPECT_EQ(attributeTable(*empty), asElement(*empty).attributes);
  EXPECT_EQ(attributeTable(*empty)->count, 0u);
}

// Only text and entity nodes contribute, at any depth, and nothing is put between the pieces.
// Characters come out as stored, so "a&b" is not escaped as it would be in the markup form.
TEST_F(InnerText, Examples) {
  struct Case {
    const char* label;
    Node* node;
    std::string expected;
  } cases[] = {
      {"mixed children",
       el("p", {newText("Rent "), el("b", {newText("1'500")}), newComment("c"),
                newCData("d"), newText(" CHF")}),
       "Rent 1'500 CHF"},
      {"comments and cdata only", el("p", {newComment("c"), newCData("d")}),
       ""},
      {"text node alone", newText("a&b"), "a&b"},
      {"entity counts, verbatim does not",
       el("p", {newEntity("amp"), newVerbatimText("v"), newText("t")}), "ampt"},
      {"nested elements in document order",
       el("div", {el("p", {newText("1"), el("i", {newText("2")})}),
                  newText("\n"), el("p", {newText("3")})}),
       "12\n3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(innerText(*c.node), c.expected) << c.label;
}

TEST_F(DescendantSearch, ExampleAndEdges) {
  // Nodes are built from the inside out because el takes finished children. The tree is div with
  // p1, a text and p3, where p1 holds span and span holds p2.
  Node* p2 = el("p");
  Node* span = el("span", {p2});
  Node* p1 = el("p", {span});
  Node* p3 = el("p");
  Node* div = el("div", {p1, newText("t"), p3});

  struct Case {
    const char* tag;
    // Pointers are compared, so a row checks which nodes are found and their document order: p2,
    // nested in p1, comes before p3. The start node is not part of the result, hence the empty
    // list for "div".
    std::vector<const Node*> expected;
  } cases[] = {
      {"p", {p1, p2, p3}}, {"div", {}}, {"P", {}}, {"span", {span}}, {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(descendantSearch(*div, c.tag), c.expected) << c.tag;

  // An empty tag is no wildcard: it matches an element whose name is empty, and nothing in the
  // tree above.
  Node* unnamed = el("");
  Node* holder = el("x", {unnamed});
  EXPECT_EQ(descendantSearch(*holder, ""), std::vector<const Node*>{unnamed});
}

TEST_F(DescendantSearch, NonElementStartIsAnAssertionError) {
  struct Case {
    Node* node;
    const char* suffix;
  } cases[] = {{newText("t"), "Got Text"},
               {newComment("c"), "Got Comment"},
               {newCData("d"), "Got CData"}};
  for (const Case& c : cases) {
    Failure failure = failureOf([&] { descendantSearch(*c.node, "p"); });
    EXPECT_EQ(failure.type, "AssertionError");
    EXPECT_TRUE(failure.message.ends_with(c.suffix)) << failure.message;
    EXPECT_NE(failure.message.find("NodeKind::Element"), std::string::npos)
        << failure.message;
  }
  // The message is what a run's failure report shows for a page whose root
  // is not an element: the check's position (its line follows the source),
  // the condition as written and the kind found.
  std::string message =
      failureOf([&] { descendantSearch(*newText("t"), "div"); }).message;
  EXPECT_TRUE(message.starts_with("src/element_tree/element_tree.cpp("))
      << message;
  EXPECT_TRUE(
      message.ends_with(", 3) `start.kind == NodeKind::Element` Got Text"))
      << message;
  // The other functions that need an element refuse other kinds of node with the same type of
  // failure.
  EXPECT_EQ(failureOf([&] { attributeTable(*newText("t")); }).type,
            "AssertionError");
  EXPECT_EQ(failureOf([&] { tagName(*newComment("c")); }).type,
            "AssertionError");
  EXPECT_EQ(failureOf([&] { appendChild(*newText("t"), *newText("u")); }).type,
            "AssertionError");
  EXPECT_EQ(
      failureOf([&] { attachTable(doc, *newCData("d"), table({})); }).type,
      "AssertionError");
}

// White space texts, comments, CDATA sections and entities count like elements. A node that cannot
// have children gives 0 here, whereas descendantSearch fails on it.
TEST_F(ChildCount, CountsEveryKindOfChild) {
  Node* node = el("div", {newText(" \n "), newComment("c"), newCData("d"),
                          el("p"), newEntity("e")});
  EXPECT_EQ(childCount(*node), 5u);
  EXPECT_EQ(childCount(*el("br")), 0u);
  EXPECT_EQ(childCount(*newText("t")), 0u);
  EXPECT_EQ(tagName(*node), "div");
}

// Texts and records interleaved over many chunks, with one text larger
// than any chunk: each keeps its bytes and its alignment, and the used
// bytes add up to what was asked for.
TEST(Arena, TextsAndRecordsAcrossChunks) {
  Arena arena;
  struct Text {
    std::string_view stored;
    std::string bytes;
  };
  std::vector<Text> texts;
  std::vector<std::pair<std::uint64_t*, std::uint64_t>> records;
  std::size_t asked = 0;
  for (std::uint64_t i = 0; i < 30000; ++i) {
    std::string bytes(i % 37, static_cast<char>('a' + i % 26));
    texts.push_back({copyIn(arena, bytes), bytes});
    auto* record = makeIn<std::uint64_t>(arena);
    *record = i * 7919;
    records.push_back({record, i * 7919});
    asked += bytes.size() + sizeof(std::uint64_t);
    if (i == 15000) {
      std::string large(std::size_t{3} << 20, 'z');
      texts.push_back({copyIn(arena, large), large});
      asked += large.size();
    }
  }
  for (const Text& text : texts) ASSERT_EQ(text.stored, text.bytes);
  for (const auto& [record, value] : records) {
    ASSERT_EQ(*record, value);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(std::uint64_t),
              0u);
  }
  // Texts take no padding, and the records here need none.
  EXPECT_EQ(arena.usedBytes(), asked);
  auto* wide = static_cast<char*>(arena.allocateAligned(3, 16));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 16, 0u);
  EXPECT_LE(arena.usedBytes(), asked + 3 + 15);

  arena.release();
  EXPECT_EQ(arena.usedBytes(), 0u);
  EXPECT_EQ(copyIn(arena, "again"), "again");
}

// Walks a chunk's end: with 0 to 16 bytes left between the bottom end and
// the texts at the top, and the bottom at every offset from an aligned
// address, a record of each alignment comes from those bytes exactly when
// it fits there after its padding, and otherwise from a new chunk: it
// never reaches into the texts above.
TEST(Arena, RecordsNeverCrossTheChunkEnd) {
  const auto at = [](const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
  };
  for (std::size_t align : {1, 8, 16})
    for (std::size_t skew = 0; skew < 16; ++skew)
      for (std::size_t left = 0; left <= 16; ++left)
        for (std::size_t size : {1, 8}) {
          SCOPED_TRACE(testing::Message()
                       << "align " << align << ", skew " << skew << ", left "
                       << left << ", size " << size);
          Arena arena;
          char* highest = arena.allocateBytes(1);  // the chunk's last byte
          *highest = 'H';
          char* lowest = static_cast<char*>(arena.allocateAligned(1 + skew, 1));
          char* bottom = lowest + 1 + skew;
          const std::size_t room = static_cast<std::size_t>(highest - bottom);
          char* texts = arena.allocateBytes(room - left);
          ASSERT_EQ(texts, bottom + left);
          std::memset(texts, 'T', room - left);

          auto* record = static_cast<char*>(arena.allocateAligned(size, align));
          EXPECT_EQ(at(record) % align, 0u);
          const std::uintptr_t padded = (at(bottom) + align - 1) & ~(align - 1);
          const bool fits = padded + size <= at(texts);
          const bool inChunk =
              at(record) >= at(lowest) && at(record) <= at(highest);
          EXPECT_EQ(inChunk, fits);
          if (inChunk) {
            EXPECT_EQ(at(record), padded);
            EXPECT_LE(at(record) + size, at(texts));
          }
          std::memset(record, 'R', size);
          EXPECT_EQ(std::string_view(texts, room - left),
                    std::string(room - left, 'T'));
          EXPECT_EQ(*highest, 'H');
        }
}

// An arena allocation that the system refuses (the address space bounded
// in the child) ends the process as exhausted memory does anywhere: the
// one line on standard error, status 1. Both kinds of chunk: a large one,
// mapped on its own, and many small ones from operator new.
// The sanitizers' allocator ends the process on its own before the handler
// runs, so this runs only in the plain build.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Arena, AllocationThatCannotBeHadEndsWithTheOutOfMemoryReport) {
  for (bool large : {true, false}) {
    auto result = test::runInChild([large] {
      processStartup();
      // What the process maps now, and 64 MiB more.
      std::size_t pages = 0;
      if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      if (pages == 0) _exit(3);
      const auto page = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = pages * page + (rlim_t{64} << 20);
      if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
      if (large) {
        Arena arena;
        arena.allocateBytes(std::size_t{256} << 20);
      } else {
        // Arenas kept alive, each with one chunk of the default size.
        for (int i = 0; i < 100000; ++i) (new Arena)->allocate(100);
      }
      _exit(5);  // not reached: the allocation fails
    });
    EXPECT_EQ(result.exitStatus, 1) << large;
    EXPECT_EQ(result.err, "out of memory\n") << large;
    EXPECT_EQ(result.out, "") << large;
  }
}
#endif

// Moving a document moves its tree and leaves the moved-from one empty,
// its root null, so that no name keeps a view of a tree released
// elsewhere (the sanitizers' build sees any use after the release).
TEST(Document, MovedFromDocumentsAreEmpty) {
  Document a;
  a.root = newElement(a, storeText(a, "p"));
  Document b(std::move(a));
  EXPECT_EQ(a.root, nullptr);
  EXPECT_EQ(documentBytes(a), 0u);
  ASSERT_NE(b.root, nullptr);
  EXPECT_EQ(tagName(*b.root), "p");

  Document c;
  c.root = newElement(c, "q");
  c = std::move(b);
  EXPECT_EQ(b.root, nullptr);
  EXPECT_EQ(documentBytes(b), 0u);
  EXPECT_EQ(tagName(*c.root), "p");
  releaseDocument(c);
  EXPECT_EQ(c.root, nullptr);
  EXPECT_EQ(a.root, nullptr);
  EXPECT_EQ(b.root, nullptr);

  // A moved-from document takes a new tree.
  a.root = newElement(a, storeText(a, "again"));
  EXPECT_EQ(markupForm(*a.root), "<again />");
}

// Each query runs on a chain it must finish and on one that must hit the stop. The stop ends the
// process with status 1, so every run takes place in a child process and the test itself goes on.
TEST_F(DeepTrees, RecursionCountsTowardsTheCallDepthStop) {
  // A chain of `depth` nested elements below the returned root.
  auto deepTree = [this](int depth) {
    Node* root = el("d");
    Node* current = root;
    // Built with a loop, so making the tree adds no call depth of its own and only the query can
    // reach the stop. The chain has depth + 1 elements, counting the root, and a text at the
    // bottom.
    for (int i = 0; i < depth; ++i) {
      Node* child = el("d");
      appendChild(*current, *child);
      current = child;
    }
    appendChild(*current, *newText("x"));
    return root;
  };
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. They drop the
    // results, as only the outcome of the run matters.
    void (*query)(const Node&);
  } cases[] = {
      {"descendant search", [](const Node& n) { descendantSearch(n, "d"); }},
      {"inner text", [](const Node& n) { innerText(n); }},
      {"markup form", [](const Node& n) { markupForm(n); }},
  };
  for (const Case& c : cases) {
    auto shallow = test::runInChild([&] {
      Node* root = deepTree(1500);
      c.query(*root);
    });
    EXPECT_EQ(shallow.exitStatus, 0) << c.label << shallow.err;

    auto deep = test::runInChild([&] {
      Node* root = deepTree(2500);
      c.query(*root);
    });
    EXPECT_EQ(deep.exitStatus, 1) << c.label;
    // The exit status alone could come from another failure, so the error output must also hold
    // the line that names the call-depth limit.
    EXPECT_NE(deep.err.find(kCallDepthLimitLine), std::string::npos)
        << c.label << deep.err;
  }
}

}  // namespace
}  // namespace lsr
