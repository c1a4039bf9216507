// Tests of the entry descriptors, their text form and the extraction trace.
#include "scrap/scrap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "process_frame/process_frame.h"
#include "tree_fixture.h"

namespace lsr {

// Shows a collected text in test messages.
void PrintTo(const SharedText& text, std::ostream* out) {
  *out << '"' << text.view() << '"';
}

namespace {

using test::Attrs;
using Lines = std::vector<std::string>;
using Texts = std::vector<SharedText>;

// Splits captured output into lines; the last line must end with "\n".
Lines splitLines(const std::string& out) {
  // Empty output gives no lines, while a lone newline gives one empty line, so a test can tell
  // printing nothing from printing a blank line.
  Lines lines;
  std::size_t start = 0;
  // Each pass takes the text up to the next newline and steps over it. For "a\n\nb\n" the pieces
  // are "a", "" and "b", and start then equals the size, which ends the loop.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      // This failure is not fatal: the unfinished last piece is still stored, and start moves past
      // the end, so the loop stops and the caller can compare what was collected.
      ADD_FAILURE() << "output does not end with a newline";
      end = out.size();
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One run seen from both sides: the trace cut into lines, and the list the call returned. The
// caller's own list is changed in place as well, so tests look at that separately.
struct Extraction {
  Lines lines;
  DescriptorList result;
};

// Runs the extraction with the trace captured in a string.
Extraction extract(DescriptorList& entry, const Node* root) {
  Extraction run;
  std::string trace;
  // The entry list goes in by reference and found strings are appended to its content. A
  // descriptor line expected in the trace therefore has to be built before this call, while the
  // content is still as the extraction will print it.
  run.result = getEntryFromHtml(entry, *root, TraceSink{&trace});
  run.lines = splitLines(trace);
  return run;
}

// Builds trees for the extraction tests.
struct Extract : test::TreeFixture {
  Node* p(std::string_view text, const Attrs& attrs = {}) {
    return el("p", attrs, {newText(text)});
  }

  // The two top-level divs of the worked example under the document
  // wrapper.
  Node* workedExampleTree() {
    // The first div carries class "box a" and two paragraphs, the second has no attributes and
    // one. A filter on the class attribute thus reaches "Rent 900" but not "Rent 800", while a
    // filter on the tag alone reaches both.
    return el("document",
              {el("div", {{"class", "box a"}}, {p("Rent 900"), p("Buy")}),
               el("div", {p("Rent 800")})});
  }

  // A tree for the target modes: one context div holding targets with and
  // without the attribute looked up.
  Node* targetTree() {
    // The four targets cover a value of two words, no class at all, a class next to another
    // attribute, and a class that is present but empty. The last two cases matter because an
    // absent and an empty attribute are treated differently.
    return el("root", {el("div", {{"id", "ctx"}},
                          {p("Rent 900", {{"class", "price big"}}), p("Buy"),
                           p("Rent 800", {{"class", "other"}, {"id", "x"}}),
                           p("free", {{"class", ""}})})});
  }
};
using GetEntryFromHtml = Extract;

// Builds the line the trace writes at the start of a descriptor's step. It shows the content held
// at that moment, so calling this after a run would include the strings that the run appended and
// no longer match.
std::string descriptorLine(std::size_t index, const EntryDescriptor& d) {
  return "descriptor " + std::to_string(index) +
         " content: " + descriptorText(d);
}

// Compares through the text form, which writes the name, tags, filters, content and flag, so a
// difference in one of these shows up as a different string.
bool sameDescriptor(const EntryDescriptor& a, const EntryDescriptor& b) {
  return descriptorText(a) == descriptorText(b);
}

// ---------------------------------------------------------------------------
// Descriptor text form

const EntryDescriptor kTest{.name = "test",
                            .html_tag = "p",
                            .html_context_tag = "div",
                            .html_context_attrs = "class",
                            .html_context_key = "css-19re50j",
                            .aattrs = "class",
                            .attrs_key = "css-svet6u"};

TEST(DescriptorText, BuiltInAndDefaultDescriptors) {
  const EntryDescriptor scriptJson{.name = "script-json",
                                   .html_tag = "",
                                   .html_context_tag = "script",
                                   .html_context_attrs = "type",
                                   .html_context_key = "application/json",
                                   .contains_string = ""};
  // The length is checked beside the full text as a second, separate figure, so an accidental edit
  // of the expected literal is noticed even if the output changed in the same way.
  struct Case {
    EntryDescriptor d;
    std::string expected;
    std::size_t length;
  } cases[] = {
      {kTest,
       "(name: \"test\", html_tag: \"p\", html_context_tag: \"div\", "
       "html_context_attrs: \"class\", html_context_key: \"css-19re50j\", "
       "contains_string: \"\", aattrs: \"class\", attrs_key: \"css-svet6u\", "
       "content: @[], getInline: false)",
       211},
      {scriptJson,
       "(name: \"script-json\", html_tag: \"\", html_context_tag: \"script\", "
       "html_context_attrs: \"type\", html_context_key: \"application/json\", "
       "contains_string: \"\", aattrs: \"\", attrs_key: \"\", content: @[], "
       "getInline: false)",
       209},
      {EntryDescriptor{},
       "(name: \"\", html_tag: \"\", html_context_tag: \"\", "
       "html_context_attrs: \"\", html_context_key: \"\", contains_string: "
       "\"\", aattrs: \"\", attrs_key: \"\", content: @[], getInline: false)",
       172},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(descriptorText(c.d), c.expected);
    EXPECT_EQ(descriptorText(c.d).size(), c.length);
  }
}

TEST(DescriptorText, EscapesEveryByteByTheTable) {
  using namespace std::string_literals;
  // The quoted column includes the surrounding quotes. Bytes from 0x80 up are expected unchanged,
  // so the two bytes of an accented letter stay as they are, while the 0x01 before them becomes a
  // backslash, x and two hex digits.
  struct Case {
    // Has to be a std::string and not a C string: the row with a zero byte uses the s suffix to
    // keep all three characters, where a plain literal would end after the "a".
    std::string text;
    std::string quoted;
  } cases[] = {
      {"A\t\"\x01\xC3\xA9", R"("A\t\"\x01)"s + "\xC3\xA9\""},
      {"a\0b"s, R"("a\x00b")"},
      {"\x7F", R"("\x7F")"},
      {"\x1F\x0E\x1C\x06", R"("\x1F\x0E\x1C\x06")"},
      {"\a\b\t\n\v\f\r\x1B", R"("\a\b\t\n\v\f\r\e")"},
      {"it's", R"("it\'s")"},
      {"back\\slash", R"("back\\slash")"},
      {" ~}{", R"(" ~}{")"},
      {"\x80\xFF", "\"\x80\xFF\""},
  };
  for (const Case& c : cases) {
    EntryDescriptor d;
    // The same text goes into a plain field and into the content list, so both ways of writing a
    // string are held to one expected form.
    d.name = c.text;
    d.content = {c.text};
    const std::string expected = "(name: " + c.quoted +
                                 ", html_tag: \"\", html_context_tag: \"\", "
                                 "html_context_attrs: \"\", "
                                 "html_context_key: \"\", contains_string: "
                                 "\"\", aattrs: \"\", attrs_key: \"\", "
                                 "content: @[" +
                                 c.quoted + "], getInline: false)";
    EXPECT_EQ(descriptorText(d), expected) << c.quoted;
  }
}

// Every byte value, one at a time, against the written forms of the escape
// table, in a text field and as a content item alike.
TEST(DescriptorText, EveryByteValueHasItsWrittenForm) {
  auto written = [](unsigned byte) -> std::string {
    // The named escapes come first because the double quote, the single quote and the backslash
    // lie inside the printable range tested below and would otherwise be expected unescaped.
    switch (byte) {
      case 0x07: return "\\a";
      case 0x08: return "\\b";
      case 0x09: return "\\t";
      case 0x0A: return "\\n";
      case 0x0B: return "\\v";
      case 0x0C: return "\\f";
      case 0x0D: return "\\r";
      case 0x1B: return "\\e";
      case 0x22: return "\\\"";
      case 0x27: return "\\'";
      case 0x5C: return "\\\\";
    }
    // What is left after the named escapes splits in two: printable ASCII and bytes from 0x80
    // stand for themselves, and the remaining control bytes together with 0x7F fall through to the
    // hex form.
    if ((byte >= 0x20 && byte <= 0x7E) || byte >= 0x80)
      return std::string(1, static_cast<char>(byte));
    const char* hex = "0123456789ABCDEF";
    // Two upper-case digits, high half first. For 0x7F, 127 / 16 is 7 and 127 % 16 is 15, which
    // gives \x7F; for 0x01 the leading zero is kept, giving \x01.
    return std::string("\\x") + hex[byte / 16] + hex[byte % 16];
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    // The brackets put a known character on each side of the byte, so one that is dropped, doubled
    // or swallows its neighbour changes the result. Appending a char also keeps byte 0, which a C
    // string would lose.
    std::string text = "<";
    text += static_cast<char>(byte);
    text += '>';
    const std::string quoted = "\"<" + written(byte) + ">\"";
    // In the text form attrs_key stands directly before content, so a single search can cover the
    // field, both items and the separator between them.
    EntryDescriptor d{.attrs_key = text, .content = {text, text}};
    const std::string form = descriptorText(d);
    EXPECT_NE(form.find(", attrs_key: " + quoted + ", content: @[" + quoted +
                        ", " + quoted + "], getInline: false)"),
              std::string::npos)
        << "byte " << byte << ": " << form;
  }
}

TEST(DescriptorText, ContentItemsAndFlag) {
  // The tail begins at the content field. The second row shows that an empty item is still
  // written, as a pair of quotes, and that a newline inside an item is escaped and does not break
  // the line.
  struct Case {
    Texts content;
    bool getInline;
    std::string tail;
  } cases[] = {
      {{"one"}, false, "content: @[\"one\"], getInline: false)"},
      {{"a", "", "line\nbreak"},
       true,
       "content: @[\"a\", \"\", \"line\\nbreak\"], getInline: true)"},
  };
  for (const Case& c : cases) {
    EntryDescriptor d{.content = c.content, .getInline = c.getInline};
    // The leading comma and space make sure the tail starts at a field boundary and not in the
    // middle of a longer field.
    EXPECT_TRUE(descriptorText(d).ends_with(", " + c.tail))
        << descriptorText(d);
  }
}

TEST(DescriptorList, CopiesAreDeep) {
  DescriptorList entry;
  EntryDescriptor first = kTest;
  first.content.push_back("kept");
  entry.push_back(std::move(first));
  entry.push_back(EntryDescriptor{.name = "second"});

  DescriptorList copy = entry;
  // Appending to the source after the copy was made is what shows that the two lists do not share
  // their content: the copy must still hold just "kept".
  entry[0].content.push_back("later");
  EXPECT_EQ(copy[0].content, Texts{"kept"});

  // Assigning a list of two over one of five checks that the surplus elements disappear and that
  // the remaining ones take the source's values.
  DescriptorList longer(5);
  longer = entry;
  ASSERT_EQ(longer.size(), 2u);
  EXPECT_TRUE(sameDescriptor(longer[1], entry[1]));
}

TEST(DescriptorList, TakingACollectedStringLeavesItsCopiesIntact) {
  // The length matters for the pointer check at the end. Standard libraries commonly keep short
  // strings inside the string object, where the characters get a new address on a move; 100 bytes
  // live on the heap, and their address can survive it.
  std::string bytes(100, 'j');
  SharedText held(bytes);
  SharedText copy = held;
  // Still shared: the taker gets a copy and the other holder keeps the bytes.
  EXPECT_EQ(takeBytes(held), bytes);
  // Taking empties the holder in both cases, whether the bytes were copied out or handed over.
  EXPECT_EQ(held.view(), "");
  EXPECT_EQ(copy.view(), bytes);
  // The last holder hands its bytes over without copying them.
  const char* where = copy.view().data();
  // With held already emptied, copy is the last holder. The address was read beforehand because
  // afterwards copy views an empty text.
  std::string taken = takeBytes(copy);
  EXPECT_EQ(taken, bytes);
  EXPECT_EQ(taken.data(), where);
  EXPECT_EQ(copy.view(), "");
}

// ---------------------------------------------------------------------------
// Extraction

TEST_F(GetEntryFromHtml, WorkedExample) {
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.name = "demo",
                                  .html_tag = "p",
                                  .html_context_tag = "div",
                                  .html_context_attrs = "class",
                                  .html_context_key = "box",
                                  .contains_string = "Rent"});
  // Taken before the run, while content is still empty; the run appends "Rent 900" to this same
  // descriptor.
  const std::string first = descriptorLine(0, entry[0]);
  Extraction run = extract(entry, workedExampleTree());
  // The first "2" counts the candidate divs. Each candidate then prints its number of child nodes
  // and the outcome of its attribute check: 2 children and a match on "box", then 1 child and no
  // attributes. Only the selected div is searched for targets, so "Rent 800" does not appear.
  EXPECT_EQ(
      run.lines,
      (Lines{first, "2", "2", "c.attrs[key]: box a", "context_key_ MATCH", "1",
             "no attributes on this tag", " string(innerText): Rent 900",
             "PATTERN MATCH", " string(innerText): Buy"}));
  EXPECT_EQ(entry[0].content, Texts{"Rent 900"});
  ASSERT_EQ(run.result.size(), 1u);
  EXPECT_TRUE(sameDescriptor(run.result[0], entry[0]));

  // The result is independent of the caller's list afterwards.
  entry[0].content.push_back("x");
  // The caller's list now holds two strings, and the returned one must still hold one.
  EXPECT_EQ(run.result[0].content.size(), 1u);
}

// Without a capture string the trace goes to standard output, line by
// line, byte for byte the same.
TEST_F(GetEntryFromHtml, DefaultSinkIsStandardOutput) {
  const EntryDescriptor demo{.name = "demo",
                             .html_tag = "p",
                             .html_context_tag = "div",
                             .html_context_attrs = "class",
                             .contains_string = "Rent"};
  DescriptorList captured{demo};
  std::string trace;
  getEntryFromHtml(captured, *workedExampleTree(), TraceSink{&trace});
  // A separate list is needed because a run appends to its descriptors. Reusing the first list
  // would print "Rent 900" in the descriptor line and make the two traces differ.
  DescriptorList printed{demo};
  std::string out = test::captureStdout(
      [&] { getEntryFromHtml(printed, *workedExampleTree()); });
  EXPECT_EQ(out, trace);
  EXPECT_EQ(printed[0].content, captured[0].content);
}

// With no descriptors there is no step to run, so not even a count of candidates is printed,
// although the tree has matching divs.
TEST_F(GetEntryFromHtml, EmptyListPrintsNothing) {
  DescriptorList entry;
  Extraction run = extract(entry, workedExampleTree());
  EXPECT_TRUE(run.lines.empty());
  EXPECT_TRUE(run.result.empty());
}

TEST_F(GetEntryFromHtml, EachModeOfTheTargetStep) {
  // The three expected lines are numbered after the targets' places in the tree. There is none for
  // the second paragraph, since a target without the looked-up attribute is passed over with no
  // trace line.
  const std::string first =
      "found key [class] in : <p class=\"price big\">Rent 900</p>";
  const std::string third =
      "found key [class] in : <p class=\"other\" id=\"x\">Rent 800</p>";
  const std::string fourth = "found key [class] in : <p class=\"\">free</p>";
  // Which of aattrs, contains_string and attrs_key are set decides the mode. With aattrs,
  // contains_string wins over attrs_key; "nowhere" occurs in no value, yet both Rent texts are
  // collected. With aattrs alone the attribute value is collected instead of the inner text. With
  // attrs_key alone nothing happens.
  struct Case {
    const char* mode;
    EntryDescriptor d;
    Lines lines;  // after the descriptor line
    // Expected both in the caller's list and in the returned one. The value mode expects an empty
    // string as its third item, because a present but empty attribute still counts as found.
    Texts content;
  } cases[] = {
      {"attribute text filter (attrs_key ignored)",
       {.html_tag = "p",
        .html_context_tag = "div",
        .contains_string = "Rent",
        .aattrs = "class",
        .attrs_key = "nowhere"},
       {first, "value: price big", " and string(innerText): Rent 900",
        "ATTRS MATCH", third, "value: other",
        " and string(innerText): Rent 800", "ATTRS MATCH", fourth,
        "value: ", " and string(innerText): free"},
       {"Rent 900", "Rent 800"}},
      {"attribute key filter appends the inner text",
       {.html_tag = "p",
        .html_context_tag = "div",
        .aattrs = "class",
        .attrs_key = "big"},
       {first, "value: price big", "KEY_MATCH", third, "value: other", fourth,
        "value: "},
       {"Rent 900"}},
      {"attribute value mode, empty value included",
       {.html_tag = "p", .html_context_tag = "div", .aattrs = "class"},
       {first, "value: price big", third, "value: other", fourth, "value: "},
       {"price big", "other", ""}},
      {"text filter",
       {.html_tag = "p", .html_context_tag = "div", .contains_string = "e"},
       {" string(innerText): Rent 900", "PATTERN MATCH",
        " string(innerText): Buy", " string(innerText): Rent 800",
        "PATTERN MATCH", " string(innerText): free", "PATTERN MATCH"},
       {"Rent 900", "Rent 800", "free"}},
      {"none",
       {.html_tag = "p", .html_context_tag = "div", .attrs_key = "big"},
       {},
       {}},
      {"attribute names are case-sensitive",
       {.html_tag = "p", .html_context_tag = "div", .aattrs = "CLASS"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    DescriptorList entry;
    entry.push_back(c.d);
    // None of these descriptors sets a context attribute, so no candidate counts come between the
    // descriptor line and the lines of the target step.
    Lines expected{descriptorLine(0, c.d)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    Extraction run = extract(entry, targetTree());
    EXPECT_EQ(run.lines, expected) << c.mode;
    EXPECT_EQ(entry[0].content, c.content) << c.mode;
    ASSERT_EQ(run.result.size(), 1u);
    EXPECT_EQ(run.result[0].content, c.content) << c.mode;
  }
}

TEST_F(GetEntryFromHtml, ContextSelectionLines) {
  // The five inner divs give one case each: an empty class, another attribute, a matching class,
  // an upper-case attribute name, and no attributes. The comment and the blank text are there to
  // show that the printed child count includes nodes that are not elements, hence "2" for the
  // second and third div.
  Node* root =
      el("div",  // the root itself is never a candidate
         {el("div", {{"class", ""}}, {p("empty value")}),
          el("div", {{"id", "i"}}, {p("other attribute"), newComment("c")}),
          el("div", {{"class", "css-a"}}, {p("match"), newText(" ")}),
          el("div", {{"CLASS", "css-a"}}, {p("upper")}), el("div")});
  // In the lines, "5" counts the candidates and the later numbers are each one's children. The key
  // is looked for inside the value, so "css" matches "css-a" but not an empty class. With an empty
  // key, having the attribute is enough, so the div with the empty class is selected too and its
  // "empty value" text is collected.
  struct Case {
    const char* label;
    EntryDescriptor d;
    // Counts and attribute lines appear when a context attribute is set, even if no candidate
    // exists: the case with an empty context tag still prints "0". The case of div inside div
    // prints nothing further, as the inner divs hold no div of their own and the root is not a
    // context.
    Lines lines;
    Texts content;
  } cases[] = {
      {"key set",
       {.html_tag = "p",
        .html_context_tag = "div",
        .html_context_attrs = "class",
        .html_context_key = "css",
        .contains_string = "a"},
       {"5", "1", "c.attrs[key]: ", "key does NOT match", "2",
        "c.attrs does not have the key: class", "2", "c.attrs[key]: css-a",
        "context_key_ MATCH", "1", "c.attrs does not have the key: class", "0",
        "no attributes on this tag", " string(innerText): match",
        "PATTERN MATCH"},
       {"match"}},
      {"key empty: carrying the attribute suffices",
       {.html_tag = "p",
        .html_context_tag = "div",
        .html_context_attrs = "class",
        .contains_string = "a"},
       {"5", "1", "c.attrs[key]: ", "2", "c.attrs does not have the key: class",
        "2", "c.attrs[key]: css-a", "1", "c.attrs does not have the key: class",
        "0", "no attributes on this tag", " string(innerText): empty value",
        "PATTERN MATCH", " string(innerText): match", "PATTERN MATCH"},
       {"empty value", "match"}},
      {"attribute name compared exactly",
       {.html_tag = "p",
        .html_context_tag = "div",
        .html_context_attrs = "CLASS",
        .html_context_key = "css",
        .contains_string = "p"},
       {"5", "1", "c.attrs does not have the key: CLASS", "2",
        "c.attrs does not have the key: CLASS", "2",
        "c.attrs does not have the key: CLASS", "1", "c.attrs[key]: css-a",
        "context_key_ MATCH", "0", "no attributes on this tag",
        " string(innerText): upper", "PATTERN MATCH"},
       {"upper"}},
      {"no context attribute: no candidate lines, key ignored",
       {.html_tag = "p",
        .html_context_tag = "div",
        .html_context_key = "never",
        .contains_string = "h"},
       {" string(innerText): empty value",
        " string(innerText): other attribute", "PATTERN MATCH",
        " string(innerText): match", "PATTERN MATCH",
        " string(innerText): upper"},
       {"other attribute", "match"}},
      {"empty context tag selects nothing",
       {.html_tag = "p", .html_context_attrs = "class", .contains_string = "a"},
       {"0"},
       {}},
      {"target tag equal to the context tag",
       {.html_tag = "div", .html_context_tag = "div", .contains_string = "a"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    DescriptorList entry;
    entry.push_back(c.d);
    Lines expected{descriptorLine(0, c.d)};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    // One tree serves all the cases because the extraction takes it as const; only the entry list
    // has to be new each time, as content builds up in it.
    Extraction run = extract(entry, root);
    EXPECT_EQ(run.lines, expected) << c.label;
    EXPECT_EQ(entry[0].content, c.content) << c.label;
  }
}

// Each descriptor starts its step with empty working lists, its own index
// in the descriptor line, and tags compared exactly.
TEST_F(GetEntryFromHtml, EveryStepStartsAfresh) {
  // The middle descriptor would reuse the first one's divs if the working lists were carried over.
  // It must print "0" and collect nothing, since "DIV" does not equal "div". The third has no
  // context attribute and so prints just its descriptor line.
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.name = "first",
                                  .html_tag = "p",
                                  .html_context_tag = "div",
                                  .contains_string = "Rent"});
  entry.push_back(EntryDescriptor{.name = "upper-case tag",
                                  .html_tag = "p",
                                  .html_context_tag = "DIV",
                                  .html_context_attrs = "class",
                                  .contains_string = "Rent"});
  entry.push_back(EntryDescriptor{.name = "nothing selected",
                                  .html_tag = "p",
                                  .html_context_tag = "section",
                                  .contains_string = "Rent"});
  // All three lines are built up front, before the run adds strings to the first descriptor.
  const std::string first = descriptorLine(0, entry[0]);
  const std::string second = descriptorLine(1, entry[1]);
  const std::string third = descriptorLine(2, entry[2]);
  Extraction run = extract(entry, workedExampleTree());
  EXPECT_EQ(run.lines,
            (Lines{first, " string(innerText): Rent 900", "PATTERN MATCH",
                   " string(innerText): Buy", " string(innerText): Rent 800",
                   "PATTERN MATCH", second, "0", third}));
  EXPECT_EQ(entry[0].content, (Texts{"Rent 900", "Rent 800"}));
  EXPECT_TRUE(entry[1].content.empty());
  EXPECT_TRUE(entry[2].content.empty());
  ASSERT_EQ(run.result.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(sameDescriptor(run.result[i], entry[i])) << i;
}

TEST_F(GetEntryFromHtml, WholeContextEndsTheCall) {
  // Two scripts have the wanted type, one with text and one without children, and a third of
  // another type stands between them, so the order and the empty result can both be checked.
  Node* root = el(
      "html", {el("script", {{"type", "application/json"}}, {newText("[1]")}),
               el("script", {{"type", "text/javascript"}}, {newText("x")}),
               el("script", {{"type", "application/json"}})});
  DescriptorList entry;
  // An empty html_tag selects the whole-context mode, in which contains_string and aattrs play no
  // part; "[1]" is collected although it does not contain "ignored".
  entry.push_back(EntryDescriptor{.name = "script-json",
                                  .html_context_tag = "script",
                                  .html_context_attrs = "type",
                                  .html_context_key = "application/json",
                                  .contains_string = "ignored",
                                  .aattrs = "type"});
  // This descriptor comes after the one that ends the call, so it gets no descriptor line and its
  // content stays as given, but it is still part of the returned list.
  entry.push_back(EntryDescriptor{.name = "never",
                                  .html_tag = "p",
                                  .html_context_tag = "div",
                                  .content = {"untouched"}});
  const std::string first = descriptorLine(0, entry[0]);
  Extraction run = extract(entry, root);
  EXPECT_EQ(run.lines,
            (Lines{first, "3", "1", "c.attrs[key]: application/json",
                   "context_key_ MATCH", "1", "c.attrs[key]: text/javascript",
                   "key does NOT match", "0", "c.attrs[key]: application/json",
                   "context_key_ MATCH",
                   "No html_tag specified, return whole context as string"}));
  // The childless script adds an empty string, so the content has one item per selected context.
  EXPECT_EQ(entry[0].content, (Texts{"[1]", ""}));
  EXPECT_EQ(entry[1].content, Texts{"untouched"});
  ASSERT_EQ(run.result.size(), 2u);
  EXPECT_TRUE(sameDescriptor(run.result[0], entry[0]));
  EXPECT_TRUE(sameDescriptor(run.result[1], entry[1]));
}

TEST_F(GetEntryFromHtml, WholeContextWithoutContextsStillEndsTheCall) {
  DescriptorList entry;
  // The tree has no script element. The closing message and the early end depend on the missing
  // html_tag and not on whether a context was found, so the div descriptor after it is not
  // reached.
  entry.push_back(EntryDescriptor{.html_context_tag = "script"});
  entry.push_back(EntryDescriptor{.html_context_tag = "div"});
  const std::string first = descriptorLine(0, entry[0]);
  Extraction run = extract(entry, workedExampleTree());
  EXPECT_EQ(
      run.lines,
      (Lines{first, "No html_tag specified, return whole context as string"}));
  EXPECT_TRUE(entry[0].content.empty());
  EXPECT_EQ(run.result.size(), 2u);
}

TEST_F(GetEntryFromHtml, NestedContextsAreHandledOncePerContext) {
  // The outer div contains the inner one and both match "box", so the same paragraph lies under
  // two selected contexts.
  Node* root =
      el("body",
         {el("div", {{"class", "box outer"}},
             {newText("o "), el("div", {{"class", "box"}}, {p("Rent")})})});
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.name = "targets",
                                  .html_tag = "p",
                                  .html_context_tag = "div",
                                  .contains_string = "Rent"});
  entry.push_back(EntryDescriptor{.name = "whole",
                                  .html_context_tag = "div",
                                  .html_context_attrs = "class",
                                  .html_context_key = "box"});
  const std::string first = descriptorLine(0, entry[0]);
  // Copied before the run because the second step appends to entry[1], while its line in the trace
  // shows the content from before that.
  EntryDescriptor secondAfterFirst = entry[1];
  Extraction run = extract(entry, root);
  EXPECT_EQ(run.lines,
            (Lines{first, " string(innerText): Rent", "PATTERN MATCH",
                   " string(innerText): Rent", "PATTERN MATCH",
                   descriptorLine(1, secondAfterFirst), "2", "2",
                   "c.attrs[key]: box outer", "context_key_ MATCH", "1",
                   "c.attrs[key]: box", "context_key_ MATCH",
                   "No html_tag specified, return whole context as string"}));
  // The paragraph is collected once for each context above it, outer first, and duplicates are not
  // removed.
  EXPECT_EQ(entry[0].content, (Texts{"Rent", "Rent"}));
  // The outer text joins "o " with the inner div's "Rent", and the inner div then adds its own
  // "Rent".
  EXPECT_EQ(entry[1].content, (Texts{"o Rent", "Rent"}));
}

TEST_F(GetEntryFromHtml, ExistingContentIsShownAndKept) {
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.html_tag = "p",
                                  .html_context_tag = "div",
                                  .contains_string = "Rent",
                                  .content = {"earlier\n"}});
  Extraction run = extract(entry, workedExampleTree());
  // Stops the test when no line was captured, since the next check reads the first element.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(
      run.lines[0].ends_with("content: @[\"earlier\\n\"], getInline: false)"))
      << run.lines[0];
  EXPECT_EQ(entry[0].content, (Texts{"earlier\n", "Rent 900", "Rent 800"}));

  // A second call over the same list appends the same strings again.
  extract(entry, workedExampleTree());
  // The count is 1 earlier string, 2 from the first call and 2 from the second, so callers that
  // want fresh results must start with empty content.
  EXPECT_EQ(entry[0].content.size(), 5u);
}

TEST_F(GetEntryFromHtml, MultiLineMarkupAndTextsArePrintedAsTheyAre) {
  // The list item's text holds a newline, so the markup and the inner text both stretch over
  // several output lines.
  Node* root =
      el("root",
         {el("div", {el("ul", {{"id", "u"}}, {el("li", {newText("a\nb")})})})});
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.html_tag = "ul",
                                  .html_context_tag = "div",
                                  .contains_string = "a",
                                  .aattrs = "id"});
  const std::string first = descriptorLine(0, entry[0]);
  Extraction run = extract(entry, root);
  // One "found key" message fills four lines here: the opening ul, the indented li up to the
  // newline, the rest of the text with no indentation added, and the closing ul. The inner text is
  // likewise cut into "a" and "b".
  EXPECT_EQ(run.lines,
            (Lines{first, "found key [id] in : <ul id=\"u\">", "  <li>a",
                   "b</li>", "</ul>", "value: u", " and string(innerText): a",
                   "b", "ATTRS MATCH"}));
  // The collected string keeps its newline; the split exists only in the captured lines.
  EXPECT_EQ(entry[0].content, Texts{"a\nb"});
}

TEST_F(GetEntryFromHtml, NonElementRootFailsAfterTheFirstDescriptorLine) {
  DescriptorList entry;
  entry.push_back(EntryDescriptor{.name = "a", .html_context_tag = "div"});
  entry.push_back(EntryDescriptor{.name = "b", .html_context_tag = "div"});
  const std::string first = descriptorLine(0, entry[0]);
  Node* root = newText("only text");
  // These stay empty if nothing is thrown, so the checks below also fail when the exception does
  // not come.
  std::string type;
  std::string message;
  std::string trace;
  try {
    getEntryFromHtml(entry, *root, TraceSink{&trace});
  } catch (const Failure& failure) {
    type = failure.type;
    message = failure.message;
  }
  // The root is checked only after the first descriptor line is written, and the exception leaves
  // the call before the second step, so exactly one line remains in the trace.
  EXPECT_EQ(trace, first + "\n");
  EXPECT_EQ(type, "AssertionError");
  EXPECT_TRUE(message.ends_with("Got Text")) << message;
}

}  // namespace
}  // namespace lsr
