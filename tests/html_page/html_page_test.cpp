// Tests of the HTML page parser: tokens, references, tree building and its
// failures, on tables of pages and the trees they give.
#include "html_page/html_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "child_process.h"
#include "process_frame/process_frame.h"
#include "tree_dump.h"

namespace lsr {
namespace {

using namespace std::string_literals;
using test::dumpTree;

// A temporary that owns its bytes cannot be parsed: the tree would view
// them after they were freed. Views and literals, temporary or not, can.
template <typename Page>
constexpr bool parsable = requires(Page page) {
  parseHtml(std::forward<Page>(page));
};
static_assert(parsable<std::string_view>);
static_assert(parsable<const std::string&>);
static_assert(parsable<std::string&>);
static_assert(parsable<const char*>);
static_assert(!parsable<std::string>);
static_assert(!parsable<const std::string>);

struct Case {
  std::string input;
  std::string expected;  // dump of the root (tree_dump.h)
};

void expectTrees(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Document document = parseHtml(c.input);
    ASSERT_TRUE(document.root) << test::quoted(c.input);
    EXPECT_EQ(dumpTree(*document.root), c.expected)
        << "input: " << test::quoted(c.input);
  }
}

TEST(ParseHtml, WorkedExamples) {
  expectTrees({
      {"<!DOCTYPE html>\n<html><body><div class='css-19re50j  box'><p "
       "class=css-svet6u>Caf&eacute; &amp; Bar</p><br></div><script "
       "type='application/json'>[1,2]</script></body></html>\n",
       R"(document["\n" html[body[div{class="css-19re50j box"}[p{class="css-svet6u"}["Caf" "\xC3\xA9" " " "&" " " "Bar"] br] script{type="application/json"}["[1,2]"]]] "\n"])"},
      {"<!DOCTYPE html><html><body>x</body></html>", R"(html[body["x"]])"},
      {"<ul><li>One<li>Two</ul><p>x<p>y</div>z",
       R"(ul[li["One"] li["Two"] "x" p["y"]])"},
      {"<div><p>a<b>b</i>c</b>d</p>e</div>f",
       R"(document[div[p["a" b["b"]]] "f"])"},
      {"a < b", R"(document["a " "<" " " "b"])"},
      {"a<b", R"(document["a" b])"},
      // Slot order: b (3), CLASS (9), B (10).
      {"<P CLASS='X' b=1 b=2 B=3>t</p>", R"(p{b="2" CLASS="X" B="3"}["t"])"},
  });
}

TEST(ParseHtml, WholePageAndRoot) {
  expectTrees({
      {"", "document"},
      {"hello", R"("hello")"},
      {"<!-- c -->", R"(comment" c ")"},
      {"<![CDATA[x]]>", R"(cdata"x")"},
      {"a\0<b>c</b>"s, R"("a")"},
      {"\xEF\xBB\xBFhi", R"("hi")"},
      {"\xEF\xBBhi", R"("\xEF\xBBhi")"},
      {"x\xEF\xBB\xBF", R"("x\xEF\xBB\xBF")"},
      {"</p>", "document"},
      {"</p>x</div>", R"("x")"},
      {" a", R"(document[" " "a"])"},
      {"a b ", R"("a b ")"},
      {"&NBSP;", "document"},
      {"<!DOCTYPE x [<!ENTITY y 'z'>]>t", R"("t")"},
  });
}

TEST(ParseHtml, LineEnds) {
  expectTrees({
      {"<p>\r\nA\rB\n</p>", R"(p["\n" "A\nB\n"])"},
      {"\r\r\n\n", R"("\n\n\n")"},
      {"<!--a\r\nb\rc-->", R"(comment"a\nb\nc")"},
      {"<![CDATA[\r\n]]>", R"(cdata"\n")"},
      {"a\r", R"("a\n")"},
  });
}

TEST(ParseHtml, CommentsDeclarationsAndInstructions) {
  expectTrees({
      {"<!--->x-->", R"(comment"->x")"},
      {"<!---->", R"(comment"")"},
      {"<!-- a", R"(comment" a")"},
      {"<![CDATA[a]b]]>", R"(cdata"a]b")"},
      {"<![CDATA[a", R"(cdata"a")"},
      {"<![cdata[x]]>y", R"("y")"},
      {"<!x", "document"},
      {"<!>y", R"("y")"},
      {"<?xml version='1.0'?><r/>", "r"},
      {"<?>x", "document"},
      {"<?x?>", "document"},
      {"<?"
       "?>y",
       R"("y")"},
  });
}

TEST(ParseHtml, ElementsAndEndTags) {
  expectTrees({
      {"<br>text</br>", R"(document[br "text"])"},
      {"<br></br>", "br"},
      {"<br/>", "br"},
      {"<BR></bR>", "br"},
      {"<div/>x", R"(document[div "x"])"},
      {"<div><p>a</div>b", R"(div[p["a"]])"},
      {"<DIV>t</DiV>", R"(div["t"])"},
      {"<Ab-c:d.1_\xC3\xA9>t</ab-C:D.1_\xC3\xA9>", "ab-c:d.1_\xC3\xA9[\"t\"]"},
      {"<div>x</div >y", R"(document[div["x"] "y"])"},
      // An end tag without ">" is still this element's end tag.
      {"<div>x</div y", R"(document[div["x"] "y"])"},
      // "</ " is an end tag with an empty name, which ends the element
      // and takes the following token: the error mark it brings.
      {"<div>x</ div>y", R"(document[div["x"] "div>y"])"},
      {"<div>x</div", R"(div["x"])"},
      // Unmatched end tags and white space are skipped up to the first
      // token of another kind, which is lost with them.
      {"<div><b>x</i> </u>\n<!--c-->y</b>z</div>", R"(div[b["x"] "y"])"},
      {"<div><b>x</i> </u></b>y</div>", R"(div[b["x"] "y"])"},
      // The error mark after an end tag with an empty name is a token of
      // another kind: it is the one lost, and "x" stays.
      {"<div></i></>x</div>", R"(document[div "x"])"},
      // A lost start tag leaves its attributes and its end of tag behind
      // (they give nothing); its content goes to the parent.
      {"<div><p></i><b class=c>t</b>u</p></div>", R"(div[p "t"])"},
      // After a lost "/>" start tag its end tag is read in the parent.
      {"<div><p></i><br/>x</p>y</div>", R"(document[div[p] "y"])"},
      // A void element's own end tag right after an error mark.
      {"<div><br a</br>x</div>", R"(div[br{a=""} "x"])"},
      {"<img>x", R"(document[img "x"])"},
      {"<input>x</input>", R"(input["x"])"},
  });
}

TEST(ParseHtml, ImplicitClosing) {
  expectTrees({
      {"<p>a<input>b<p>c", R"(document[p["a"] input["b"] p["c"]])"},
      {"<table><tr><td>1<td>2<tr><td>3</table>",
       R"(table[tr[td["1"] td["2"]] tr[td["3"]]])"},
      {"<ul><li>1<ul><li>2</ul><li>3</ul>", R"(ul[li["1" ul[li["2"] "3"]]])"},
      {"<select><optgroup><option>a<option>b<optgroup><option>c</select>",
       R"(select[optgroup option["a"] option["b" optgroup] option["c"]])"},
      {"<dl><dt>a<dd>b<DT>c</dl>", R"(dl[dt["a"] dd["b"] dt["c"]])"},
      {"<p>a<div>b</div>c</p>", R"(p["a" div["b"] "c"])"},
      {"<dd>a<p>b</dd>", R"(dd["a" p["b"]])"},
      {"<li>a<p>b<li>c", R"(document[li["a" p["b"]] li["c"]])"},
      {"<option>a<optgroup>b", R"(option["a" optgroup["b"]])"},
      {"<th>a<thead>b", R"(document[th["a"] thead["b"]])"},
      {"<td>a<tfoot>b", R"(document[td["a"] tfoot["b"]])"},
      {"<tr>a<td>b<tr>c", R"(document[tr["a" td["b"]] tr["c"]])"},
      {"<p>a<P class=x>b", R"(document[p["a"] p{class="x"}["b"]])"},
  });
}

TEST(ParseHtml, StartTagsAndAttributes) {
  expectTrees({
      {"<input disabled/>after", R"(input{disabled=""}["/>after"])"},
      {"<input disabled />after", R"(document[input{disabled=""} "after"])"},
      {"<a href=x /y>t</a>", R"(a{href="x"}["y>t"])"},
      {"<p =x>hello</p>", R"(p["=x>hello"])"},
      {"<p/x>t</p>", R"(p["x>t"])"},
      {"<p >t</p>", R"(p["t"])"},
      {"<p\n/>t", R"(document[p "t"])"},
      // Slot order: "" (0), a (50).
      {"<p a=b=c>t</p>", R"(p{="" a="b"}["=c>t"])"},
      {"<img alt=>t", R"(document[img{alt=""} ">t"])"},
      // Slot order: x (27), a (50).
      {"<p a=\"1\"x=\"2\">t</p>", R"(p{x="2" a="1"}["t"])"},
      {"<p a = 'v' >t</p>", R"(p{a="v"}["t"])"},
      {"<p a b>t</p>", R"(p{b="" a=""}["t"])"},
      {"<p a>t</p>", R"(p{a=""}["t"])"},
      {"<p a\"b>t</p>", R"(p{a=""}["\"b>t"])"},
      {"<a title='a & b' href='x'>link</a>",
       R"(a{title="a & b"}["href='x'>link"])"},
      {"<p a='it\"s' b=\"it's\">t</p>", R"(p{b="it's" a="it\"s"}["t"])"},
      {"<p a=''>t</p>", R"(p{a=""}["t"])"},
      {"<p a=x\xC3\xA9\r>t</p>", R"(p{a="x\xC3\xA9\r"}["t"])"},
      // The end of the input inside a tag ends it with an error mark.
      {"<p a=b", R"(p{a="b"})"},
      {"<p a ", R"(p{a=""})"},
      {"<p a", R"(p{a=""})"},
      {"<p a=", R"(p{a=""})"},
      {"<p a='xy", R"(p{a="xy"})"},
      {"<p", "p"},
  });
}

TEST(ParseHtml, AttributeValues) {
  struct ValueCase {
    std::string written;  // everything between "<p a=" and ">"
    std::string value;
  };
  ValueCase cases[] = {
      {"'Caf&eacute;'", "Cafeacute"},
      {"'&copy;'", "copy"},
      {"'&AMP;'", "AMP"},
      {"'&lt;&#65;'", "<A"},
      {"'&gt;&amp;&apos;&quot;'", ">&'\""},
      {"'a /b'", "a /b"},
      {"' a\nb '", " a b"},
      {"'  a\tb  '", " a b"},
      {"'a\r\n\r\nb'", "a b"},
      {"'a \t'", "a"},
      {"' '", ""},
      {"'x &lt;'", "x <"},
      {"'x &#xFFFFFFFFFFFFFFFF;'", "x "},
      {"'a&nbsp'", "a&nbsp"},
      {"'&#x41g'", "Ag"},
      {"'&#65'", "A"},
      {"'&#8364;'", "\xE2\x82\xAC"},
      {"x/y.png", "x/y.png"},
      {"1/", "1/"},
      {"a\rb", "a\rb"},
      {"x&amp;y&z;w", "x&yzw"},
      {"&#65;&#66", "AB"},
      {"a&b", "a&b"},
      {"a\x01\x7F\xFF", "a\x01\x7F\xFF"},
  };
  for (const ValueCase& c : cases) {
    const std::string page = "<p a=" + c.written + ">";
    Document document = parseHtml(page);
    EXPECT_EQ(dumpTree(*document.root), "p{a=" + test::quoted(c.value) + "}")
        << test::quoted(c.written);
  }
  // The bytes that stop an unquoted value: white space ends the attribute,
  // other bytes begin one with the empty name (an error mark: the rest is
  // content), "<" too, so a start tag follows as content.
  expectTrees({
      {"<p a=x\ty>", R"(p{y="" a="x"})"},
      {"<p a=x\ny>", R"(p{y="" a="x"})"},
      {"<p a=x y>", R"(p{y="" a="x"})"},
      {"<p a=x\fy>", R"(p{="" a="x"}["\x0Cy>"])"},
      {"<p a=x\"y>", R"(p{="" a="x"}["\"y>"])"},
      {"<p a=x'y>", R"(p{="" a="x"}["'y>"])"},
      {"<p a=x<y>", R"(p{="" a="x"}[y])"},
      {"<p a=x=y>", R"(p{="" a="x"}["=y>"])"},
      {"<p a=x>y>", R"(p{a="x"}["y>"])"},
      {"<p a=x`y>", R"(p{="" a="x"}["`y>"])"},
      // "&;" in a value brings an error mark that ends the list after it.
      {"<p a=\"a&;b\" c=d>", R"(p{a="a&b"}["c=d>"])"},
      {"<p a=a&;b c=d>", R"(p{a="a&b"}["c=d>"])"},
  });
}

TEST(ParseHtml, ReferencesInContent) {
  expectTrees({
      {"&#65;&#x42;", R"(document["A" "B"])"},
      {"&#X41;", R"(document["\x00" "X41;"])"},
      {"&#;", R"("\x00")"},
      {"&#x;", R"("\x00")"},
      {"&#65x", R"(document["A" "x"])"},
      {"&#xFFFFFFFFFFFFFFFF;", R"("")"},
      {"&#xFFFFFFFF80000000;", R"("")"},
      {"&#x10000000000000041;", R"("A")"},
      {"&#2147483647;", R"("\xFD\xBF\xBF\xBF\xBF\xBF")"},
      {"&#x7f;&#x80;&#x7FF;&#x800;",
       R"(document["\x7F" "\xC2\x80" "\xDF\xBF" "\xE0\xA0\x80"])"},
      {"&#xFFFF;&#x10000;&#xD800;",
       R"(document["\xEF\xBF\xBF" "\xF0\x90\x80\x80" "\xED\xA0\x80"])"},
      {"&#x1FFFFF;&#x200000;",
       R"(document["\xF7\xBF\xBF\xBF" "\xF8\x88\x80\x80\x80"])"},
      {"&#x3FFFFFF;&#x4000000;",
       R"(document["\xFB\xBF\xBF\xBF\xBF" "\xFC\x84\x80\x80\x80\x80"])"},
      {"&#000065;", R"("A")"},
      {"&nbsp;", R"("\xC2\xA0")"},
      {"&nbsp ", R"(document["&nbsp" " "])"},
      {"&;", R"("&")"},
      {"&", R"("&")"},
      {"a&", R"(document["a" "&"])"},
      {"a & b", R"(document["a " "&" " " "b"])"},
      {"&lt;&gt;&amp;&apos;&quot;", R"(document["<" ">" "&" "'" "\""])"},
      {"&LT;&lt", R"(document["<" "&lt"])"},
      {"&AMP;&Tab;&NewLine;&zopf;",
       R"(document["&" "\t" "\n" "\xF0\x9D\x95\xAB"])"},
      {"&hellip;&euro;&frac12;",
       R"(document["\xE2\x80\xA6" "\xE2\x82\xAC" "\xC2\xBD"])"},
      {"x&foo;y", R"(document["x" "y"])"},
      {"&a.b-c;", "document"},
      // "&;" brings an error mark, which is the token an unmatched end tag
      // takes here; "x" stays.
      {"<div></i>&;x</div>", R"(document[div "x"])"},
  });
}

TEST(ParseHtml, ReferenceOutsideTheRangeFails) {
  struct FailCase {
    std::string input;
    std::string type;
    std::string message;
  } cases[] = {
      {"&#2147483648;", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"&#x80000000;", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"&#9223372036854775807;", "RangeError",
       "value out of range: 9223372036854775807 notin -2147483648 .. "
       "2147483647"},
      {"&#x8000000000000000;", "RangeError",
       "value out of range: -9223372036854775808 notin -2147483648 .. "
       "2147483647"},
      {"&#xFFFFFFFF7FFFFFFF;", "RangeError",
       "value out of range: -2147483649 notin -2147483648 .. 2147483647"},
      {"<p a='&#2147483648;'>", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"<p a=&#x80000000;>", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"&#" + std::string(20, '9') + ";", "OverflowError",
       "over- or underflow"},
      {"&#9223372036854775808", "OverflowError", "over- or underflow"},
      {"<p a='&#99999999999999999999'>", "OverflowError", "over- or underflow"},
      // Where a tag cannot go on, the rest is content: a reference there
      // is decoded too, and so is one in the attributes of a start tag
      // that an unmatched end tag discards.
      {"<p &#2147483648;>", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"<p a=1 &#2147483648;>", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {"<div></i><b a='&#2147483648;'>", "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
  };
  for (const FailCase& c : cases) {
    try {
      parseHtml(c.input);
      ADD_FAILURE() << "no failure for " << c.input;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.type, c.type) << c.input;
      EXPECT_EQ(failure.message, c.message) << c.input;
    }
  }
}

TEST(ParseHtml, OverflowReportShowsTheParserCalls) {
  // The failure travels up unhandled; its recorded chain runs from the
  // run's top level through the parser down to the reference reader.
  const std::string page = "<p>&#" + std::string(19, '9') + "x";
  auto result = test::runInChild([&] {
    LSR_FRAME_NAMED("main");
    try {
      LSR_LINE();
      parseHtml(page);
    } catch (const Failure& failure) {
      reportFailureAndExit(failure);
    }
  });
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find(" parseHtml\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(" readNumericReference\n"), std::string::npos)
      << result.err;
  EXPECT_TRUE(result.err.ends_with(
      "Error: unhandled exception: over- or underflow [OverflowError]\n"))
      << result.err;
}

// The inner text of a script element holding JSON: what is left of the
// bytes written between the tags.
TEST(ParseHtml, ScriptContent) {
  struct ScriptCase {
    std::string written;
    std::string innerText;
  } cases[] = {
      {"\r\n[1,2]\r\n", "\n[1,2]\n"},
      {R"({"k":"a&amp;b"})", R"({"k":"a&b"})"},
      {R"({"k":"&quot;"})", R"({"k":"""})"},
      {R"({"k":"&nbsp;"})", "{\"k\":\"\xC2\xA0\"}"},
      {R"({"k":"&foo;"})", R"({"k":""})"},
      {R"({"k":"a & b","j":"a&b=1"})", R"({"k":"a & b","j":"a&b=1"})"},
      {R"({"k":"<i>x</i>"})", R"({"k":"x"})"},
      {R"({"k":"<!--x-->"})", R"({"k":""})"},
      {R"({"k":"a<\/div>"})", R"({"k":"a<\/div>"})"},
      {R"({"k":"a</div>b"})", R"({"k":"a)"},
      {R"({"k":"x<y"})", R"({"k":"x"})"},
  };
  for (const ScriptCase& c : cases) {
    const std::string page =
        "<script type='application/json'>" + c.written + "</script>";
    Document document = parseHtml(page);
    const Node& root = *document.root;
    ASSERT_EQ(root.kind, NodeKind::Element) << c.written;
    EXPECT_EQ(nodeText(root), "script") << c.written;
    EXPECT_EQ(innerText(root), c.innerText) << c.written;
  }
  // Inside a longer page: after "x<y" the closing script tag ends y and
  // takes the p start tag, so "after" becomes content of the script
  // element; after "a</div>b" the closing script tag is read in body,
  // where it ends body and takes the p start tag.
  expectTrees({
      {R"(<body><script>{"k":"x<y"}</script><p>after</p></body>)",
       R"(body[script["{\"k\":\"x" y["\"}"] "after"]])"},
      {R"(<body><script>{"k":"a</div>b"}</script><p>after</p></body>)",
       R"(document[body[script["{\"k\":\"a"]] "after"])"},
  });
}

// Rows checked against the rules one by one: token boundaries, tags,
// attribute values, references and the tree-building rules.
TEST(ParseHtml, TokenBoundaries) {
  expectTrees({
      // A "-->" that overlaps the opening "<!--" does not close it.
      {"<!-->x", R"(comment">x")"},
      {"<!--a--", R"(comment"a--")"},
      {"<![CDATA[]]>", R"(cdata"")"},
      {"<![CDATA[x]]", R"(cdata"x]]")"},
      {"<![CDATA[x]]]>y", R"(document[cdata"x]" "y"])"},
      {"<![CDATAx]]>y", R"("y")"},
      {"<!--a-->-->", R"(document[comment"a" "-->"])"},
      // Declarations: "<" inside raises the count, ">" lowers it.
      {"<!a<b>c>d", R"("d")"},
      {"<!a>>", R"(">")"},
      {"<!a<b<c>>d>e", R"("e")"},
      {"<!", "document"},
      {"<?"
       "?>x",
       R"("x")"},
      {"<?a>b?>c", R"("c")"},
      {"<?a", "document"},
      {"<?-x?>y", R"("y")"},
      // End tags: the name may be empty; ">" only when it comes next.
      {"</>x", R"("x")"},
      {"</1>", R"("1>")"},
      {"</ p >x", R"("p >x")"},
      {"<p>a</p\n>b", R"(document[p["a"] "b"])"},
      {"<p>a</p/>", R"(document[p["a"] "/>"])"},
      {"<p>a</p\r\n\t >b", R"(document[p["a"] "b"])"},
      // "<" not followed by a name start byte is a text token of its own.
      {"a<", R"(document["a" "<"])"},
      {"<1>", R"(document["<" "1>"])"},
      {"< p>", R"(document["<" " " "p>"])"},
      {"<<b>", R"(document["<" b])"},
      {"<\xC3\xA9>x", "\xC3\xA9[\"x\"]"},
      {"<_a>x", R"(_a["x"])"},
      {"<:a>x", R"(:a["x"])"},
      {"<-a>x", R"(document["<" "-a>x"])"},
      // Form feed is not white space: it belongs to text.
      {"\f", R"("\x0C")"},
      {" \f ", R"(document[" " "\x0C "])"},
      {"a\tb\fc d", R"("a\tb\x0Cc d")"},
      {"\t\n \r", R"("\t\n \n")"},
  });
}

TEST(ParseHtml, StartTagEdges) {
  expectTrees({
      {"<p\fa=1>t", R"(p["\x0Ca=1>t"])"},
      {"<p a='1'=x>t", R"(p{="" a="1"}["=x>t"])"},
      {"<p a='1'/x>t", R"(p{a="1"}["x>t"])"},
      {"<p a='1'/>t", R"(document[p{a="1"} "t"])"},
      {"<p a='1' />t", R"(document[p{a="1"} "t"])"},
      {"<p a=1/>t", R"(p{a="1/"}["t"])"},
      {"<p a='1' / >t", R"(p{a="1"}[" " ">t"])"},
      {"<p a= >t", R"(p{a=""}[">t"])"},
      {"<p a=\n'v'>t", R"(p{a="v"}["t"])"},
      {"<p a\n=\r\nv>t", R"(p{a="v"}["t"])"},
      {"<p a='x'\n>t", R"(p{a="x"}["t"])"},
      {"<p a >t", R"(p{a=""}["t"])"},
      {"<p a/>t", R"(p{a=""}["/>t"])"},
      {"<p a />t", R"(document[p{a=""} "t"])"},
      {"<p a='x\0y'>t"s, R"(p{a="x"})"},
      {"<p/", R"(p)"},
      {"<p/ >t", R"(p[" " ">t"])"},
      {"<p a='1'", R"(p{a="1"})"},
      {"<p a='1' ", R"(p{a="1"})"},
      {"<p a='1'/", R"(p{a="1"})"},
      // Slot order: CLASS (9), class (50).
      {"<p class=a class=b CLASS=c>", R"(p{CLASS="c" class="b"})"},
      // "<" inside the attribute list begins an attribute with the empty
      // name; the rest is content.
      {"<p a=1 </p>x", R"(document[p{="" a="1"} "x"])"},
      {"<p&amp;>", R"(p["&" ">"])"},
      {"<p a=x&>t", R"(p{a="x&"}[">t"])"},
  });
}

TEST(ParseHtml, AttributeValueEdges) {
  struct ValueCase {
    std::string written;  // everything between "<p a=" and ">"
    std::string value;
  };
  ValueCase cases[] = {
      {"'\r\n'", ""},
      {"'\ta'", " a"},
      {"'a\r\rb'", "a b"},
      {"'a &foo; b'", "a foo b"},
      {"' &#xFFFFFFFFFFFFFFFF;'", " "},
      {"'a &#x41;'", "a A"},
      {"'&nbsp;'", "nbsp"},
      {"'&#x;'", std::string(1, '\0')},
      {"'&lt'", "&lt"},
      {"'&amp;amp;'", "&amp;"},
      {"\"a'b\"", "a'b"},
      {"'a<b>c'", "a<b>c"},
      {"'a\fb'", "a\fb"},
      {"x&lt;y", "x<y"},
      {"&copy;", "copy"},
      {"a&b;c", "abc"},
      {"a&#xE9;", "a\xC3\xA9"},
      {"a\x01\x0B\r/?", "a\x01\x0B\r/?"},
  };
  for (const ValueCase& c : cases) {
    const std::string page = "<p a=" + c.written + ">";
    Document document = parseHtml(page);
    EXPECT_EQ(dumpTree(*document.root), "p{a=" + test::quoted(c.value) + "}")
        << test::quoted(c.written);
  }
}

TEST(ParseHtml, ReferenceEdges) {
  expectTrees({
      {"&#x41;", R"("A")"},
      {"&#x0041", R"("A")"},
      {"&#xaB;", R"("\xC2\xAB")"},
      {"&#xg", R"(document["\x00" "g"])"},
      {"&#-1;", R"(document["\x00" "-1;"])"},
      {"&#0;", R"("\x00")"},
      {"&#" + std::string(30, '0') + "65;", R"("A")"},
      {"&#x" + std::string(30, '0') + "41;", R"("A")"},
      {"&#x7FFFFFFF;", R"("\xFD\xBF\xBF\xBF\xBF\xBF")"},
      {"&#x110000;&#xDFFF;", R"(document["\xF4\x90\x80\x80" "\xED\xBF\xBF"])"},
      {"&#xFFFFFFFF80000000;x", R"(document["" "x"])"},
      {"&#65;;", R"(document["A" ";"])"},
      {"&amp;amp;", R"(document["&" "amp;"])"},
      {"&&", R"(document["&" "&"])"},
      {"&1;", R"(document["&" "1;"])"},
      {"& ;", R"(document["&" " " ";"])"},
      {"&a;", "document"},
      {"&:x;", "document"},
      {"&Eacute;&eacute;", R"(document["\xC3\x89" "\xC3\xA9"])"},
      {"&quot", R"("&quot")"},
      {"&LT", R"("&LT")"},
      {"&nbsp;x", R"(document["\xC2\xA0" "x"])"},
      {"&nbsp;&foo;&nbsp;", R"(document["\xC2\xA0" "\xC2\xA0"])"},
      {"<p>&foo;</p>", "p"},
      {"<p>&#xFFFFFFFFFFFFFFFF;</p>", R"(p[""])"},
      // No references inside comments, CDATA sections, declarations and
      // processing instructions.
      {"<!--&#2147483648;&amp;-->", R"(comment"&#2147483648;&amp;")"},
      {"<![CDATA[&amp;&#99999999999999999999;]]>",
       R"(cdata"&amp;&#99999999999999999999;")"},
      {"<!x &#2147483648;><?x &#2147483648;?>", "document"},
  });
}

TEST(ParseHtml, TreeBuildingEdges) {
  expectTrees({
      // Every void element takes no children and consumes its own end tag.
      {"<area></AREA>x", R"(document[area "x"])"},
      {"<base></base>x", R"(document[base "x"])"},
      {"<basefont></basefont>x", R"(document[basefont "x"])"},
      {"<col></col>x", R"(document[col "x"])"},
      {"<frame></frame>x", R"(document[frame "x"])"},
      {"<HR></hr>x", R"(document[hr "x"])"},
      {"<isindex></isindex>x", R"(document[isindex "x"])"},
      {"<link></link>x", R"(document[link "x"])"},
      {"<meta></meta>x", R"(document[meta "x"])"},
      {"<param></param>x", R"(document[param "x"])"},
      {"<source></source>x", R"(document[source "x"])"},
      {"<wbr></wbr>x", R"(document[wbr "x"])"},
      {"<Img/>x", R"(document[img "x"])"},
      {"<meta a=1/>x", R"(document[meta{a="1/"} "x"])"},
      {"<meta a='1'/>x", R"(document[meta{a="1"} "x"])"},
      // A void element's end tag must follow at once.
      {"<br> </br>x", R"(document[br " " "x"])"},
      {"<div><br></p>x</div>", R"(div[br])"},
      // Without attributes the error mark after the tag comes first, so
      // the end tag is read in div as one of another element.
      {"<div><br/</br>x</div>", R"(div[br])"},
      {"<div><br =</br>x</div>", R"(div[br "="])"},
      // Names that only resemble table names are ordinary elements.
      {"<brx>a", R"(brx["a"])"},
      {"<pre>a<p>b", R"(pre["a" p["b"]])"},
      // A start tag read again after an implicit close may close the parent
      // too.
      {"<ul><li><p>a<li>b</ul>", R"(ul[li[p["a"]] li["b"]])"},
      {"<p>a<p/>b", R"(document[p["a"] p "b"])"},
      {"<table><tr><td>a<tr>b</table>", R"(table[tr[td["a"]] tr["b"]])"},
      // An unmatched end tag: the run of end tags and white space that
      // follows is skipped up to this element's own end tag.
      {"<div>a</span>  </b>\n</div>b", R"(document[div["a"] "b"])"},
      {"<div>a</span></DIV>b", R"(document[div["a"] "b"])"},
      {"<div>a</span>&amp;b</div>", R"(document[div["a"] "b"])"},
      {"<div>a</span><!--c-->b</div>", R"(document[div["a"] "b"])"},
      {"<div>a</span><![CDATA[c]]>b</div>", R"(document[div["a"] "b"])"},
      {"<div>a</span>", R"(div["a"])"},
      {"<div>a</span> ", R"(div["a"])"},
      {"<b>x</i>y", R"(b["x"])"},
      // A lost start tag with "/>" after attributes: its end tag is read in
      // the parent.
      {"<div><p></i><br a=1 />x</p>y</div>", R"(document[div[p] "y"])"},
      // The wrapper.
      {"<a></a><b></b>", R"(document[a b])"},
      {"<!DOCTYPE html>", "document"},
      {"<?x?><!--c--><!d>", R"(comment"c")"},
      {"<!DOCTYPE html><p>x</p>", R"(p["x"])"},
      {"</a></b>", "document"},
      {"x</a>", R"("x")"},
      // Byte-order mark and NUL.
      {"\xEF\xBB\xBF\xEF\xBB\xBF", R"("\xEF\xBB\xBF")"},
      {"\xEF\xBB\xBF", "document"},
      {"\0"s, "document"},
      {"\xEF\xBB\xBF\0x"s, "document"},
      {"<!--a\0-->"s, R"(comment"a")"},
      {"<![CDATA[\r\r\n]]>", R"(cdata"\n\n")"},
      {"<!--\r-->", R"(comment"\n")"},
  });
}

TEST(ParseHtml, ImplicitClosingMatrix) {
  // Every pair of these names: the open element, then a start tag.
  const char* names[] = {"li",     "dd",       "dt", "p",  "input",
                         "option", "optgroup", "td", "th", "tr",
                         "thead",  "tfoot",    "div"};
  struct Closing {
    std::string_view open;
    std::vector<std::string_view> by;
  } table[] = {
      {"li", {"li", "dd", "dt", "input", "option"}},
      {"dd", {"li", "dd", "dt", "input", "option"}},
      {"dt", {"li", "dd", "dt", "input", "option"}},
      {"p", {"p", "li", "dd", "dt", "input", "option"}},
      {"input", {"p", "li", "dd", "dt", "input", "option"}},
      {"option", {"p", "li", "dd", "dt", "input", "option"}},
      {"optgroup", {"optgroup", "option"}},
      {"td", {"td", "th", "tr", "thead", "tfoot"}},
      {"th", {"td", "th", "tr", "thead", "tfoot"}},
      {"tr", {"tr"}},
  };
  for (std::string open : names) {
    for (std::string next : names) {
      bool closes = false;
      for (const Closing& row : table)
        if (row.open == open)
          for (std::string_view by : row.by) closes |= by == next;
      std::string upper = next;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      std::string input = "<" + open + ">a<" + upper + ">b";
      std::string inner = next + "[\"b\"]";
      std::string expected = closes
                                 ? "document[" + open + "[\"a\"] " + inner + "]"
                                 : open + "[\"a\" " + inner + "]";
      EXPECT_EQ(dumpTree(*parseHtml(input).root), expected) << input;
    }
  }
}

// Texts that stand in the page as written are views into it; only texts
// the parser changes are built (and then stand outside the page).
TEST(ParseHtml, TextsAsWrittenAreViewsIntoThePage) {
  const std::string page =
      "<p class='a b' Title=\"&amp;x\">text\r\n<B>bold</B>&#65;&lt;</p>";
  Document document = parseHtml(page);
  auto inPage = [&page](std::string_view text) {
    return text.data() >= page.data() &&
           text.data() < page.data() + page.size();
  };
  const Node& p = *document.root;
  ASSERT_EQ(dumpTree(p),
            R"(p{Title="&x" class="a b"}["text\n" b["bold"] "A" "<"])");
  EXPECT_TRUE(inPage(nodeText(p)));  // "p" as written
  const AttributeTable& table = *attributeTable(p);
  const Attribute* cls = findAttribute(table, "class");
  const Attribute* title = findAttribute(table, "Title");
  ASSERT_TRUE(cls && title);
  EXPECT_TRUE(inPage(cls->name) && inPage(cls->value) && inPage(title->name));
  EXPECT_FALSE(inPage(title->value));  // a reference decoded
  std::vector<const Node*> kids;
  for (const Node& child : children(p)) kids.push_back(&child);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_FALSE(inPage(nodeText(*kids[0])));  // CR LF turned into LF
  EXPECT_FALSE(inPage(nodeText(*kids[1])));  // "B" lower-cased
  EXPECT_TRUE(inPage(nodeText(*firstChild(*kids[1]))));
  EXPECT_FALSE(inPage(nodeText(*kids[2])));  // a numeric reference
}

// ---------------------------------------------------------------------------
// Nesting depth

std::string nestedPage(int depth, std::string_view open,
                       std::string_view innermost) {
  std::string page;
  for (int i = 0; i < depth; ++i) page += open;
  page += innermost;
  for (int i = 0; i < depth; ++i) page += "</div>";
  return page;
}

// Parses in a child process under a frame standing for the run's top level
// and prints the number of nested div elements.
test::ChildResult parseNested(int depth, std::string_view open,
                              std::string_view innermost) {
  std::string page = nestedPage(depth, open, innermost);
  return test::runInChild([&page] {
    LSR_FRAME_NAMED("main");
    LSR_LINE();
    Document document = parseHtml(page);
    const Node* node = document.root;
    int levels = 0;
    while (node->kind == NodeKind::Element && nodeText(*node) == "div") {
      ++levels;
      if (firstChild(*node) == nullptr) break;
      node = firstChild(*node);
    }
    std::printf("%d", levels);
  });
}

TEST(ParseHtml, NestingOf980ParsesNormally) {
  for (std::string_view open : {"<div>", "<div class=\"a b\" id=x>"}) {
    for (std::string_view innermost :
         {"", "text", "<p title='&#65;&lt;' b=&#x42;>&#8364;&nbsp;</p>"}) {
      auto result = parseNested(980, open, innermost);
      EXPECT_EQ(result.exitStatus, 0) << innermost << "\n" << result.err;
      EXPECT_EQ(result.out, "980") << innermost;
      EXPECT_EQ(result.err, "") << innermost;
    }
  }
}

// Returns the procedure names of the chain lines in a call-depth report.
std::vector<std::string> chainProcedures(const std::string& report) {
  std::vector<std::string> names;
  std::size_t start = report.find('\n') + 1;  // after the heading
  for (std::size_t end; (end = report.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = report.substr(start, end - start);
    if (line.starts_with("Error:")) break;
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  return names;
}

TEST(ParseHtml, NestingOf998ReachesTheCallDepthStop) {
  for (std::string_view open : {"<div>", "<div class=\"a b\" id=x>"}) {
    for (std::string_view innermost : {"", "text"}) {
      auto result = parseNested(998, open, innermost);
      EXPECT_EQ(result.exitStatus, 1) << open << innermost;
      EXPECT_EQ(result.out, "") << open << innermost;
      EXPECT_TRUE(result.err.starts_with("Traceback (most recent call last)\n"))
          << result.err.substr(0, 200);
      EXPECT_TRUE(result.err.ends_with(kCallDepthLimitLine))
          << result.err.substr(result.err.size() - 300);
      // Below the first element: the run, then the parser's entry at depths
      // 1 to 3; each open element then adds the reading of the element and
      // of its content.
      std::vector<std::string> names = chainProcedures(result.err);
      ASSERT_EQ(names.size(), 128u) << result.err;
      EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
                (std::vector<std::string>{
                    "main", "parseHtml", "parseDocument", "readTopLevel",
                    "readNode", "readContent", "readNode", "readContent"}));
      EXPECT_EQ(names[31], "...");
      // Without attributes the stop comes as the 998th element's start tag
      // is consumed: reading it lies at depth 2 * 998 + 2.
      if (open == "<div>") {
        EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
                  (std::vector<std::string>{"readContent", "readNode",
                                            "advance", "scanToken"}));
      }
    }
  }
}

}  // namespace
}  // namespace lsr
