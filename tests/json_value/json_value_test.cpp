// Tests of the JSON reader, the value queries and the compact JSON text.
#include "json_value/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "failure_of.h"
#include "json_value/json_number.h"
#include "json_value/json_write.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

using namespace std::string_literals;

// The document's strings may point into `text`, which must outlive it.
JsonDocument read(std::string_view text, bool rawIntegers = false,
                  bool rawFloats = false) {
  return parseJson(text, "input",
                   {.rawIntegers = rawIntegers, .rawFloats = rawFloats});
}

// Returns the failure that reading `text` raises (an empty one, with a test
// failure, when the text is accepted).
Failure readFailure(std::string_view text, std::string_view stream = "input") {
  return test::failureOf([&] { parseJson(text, stream); });
}

// nested(3, '[', ']') gives `[[[]]]`, and zero levels give an empty text. A negative count would
// convert to a huge size, so callers pass zero or more.
std::string nested(int levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

// A temporary std::string cannot be read: the document would view its
// bytes after they were freed.
template <typename Text>
constexpr bool readable = requires(Text text) {
  // The call is checked for being well formed and is not run. std::forward keeps the value
  // category, so `std::string` stands for a temporary and `const std::string&` for a named string.
  parseJson(std::forward<Text>(text), "input");
};
static_assert(readable<std::string_view>);
static_assert(readable<const std::string&>);
static_assert(readable<const char*>);
// If parseJson started to accept a temporary string, the build would stop here instead of leaving
// documents with dangling views.
static_assert(!readable<std::string>);

// A position names the last byte of the token that does not fit, with lines and columns counted
// from 1. In `[True]` the word takes bytes 2 to 5, hence column 5. Column 0 means that no byte of
// the line was read yet, as for an empty text or after a final line break. A leading byte-order
// mark takes no column. Nesting may go 1001 levels deep, and a refused opener is reported with its
// own closer: `]` for `[`, `}` for `{`.
TEST(JsonReader, RejectsWithTheExactMessage) {
  struct Case {
    // A std::string, because the `s` literals below hold NUL bytes that a plain C string would end
    // at.
    std::string text;
    std::string message;
  } cases[] = {
      {"", "input(1, 0) Error: { expected"},
      {"  \n", "input(2, 0) Error: { expected"},
      {"[,1]", "input(1, 2) Error: { expected"},
      {"[1,,2]", "input(1, 4) Error: { expected"},
      {"{\"a\":}", "input(1, 6) Error: { expected"},
      {"[True]", "input(1, 5) Error: { expected"},
      {"+1", "input(1, 1) Error: { expected"},
      {"[\"ab", "input(1, 4) Error: { expected"},
      {"\xEF\xBB\xBFx", "input(1, 1) Error: { expected"},
      {"{a:1}", "input(1, 2) Error: string literal as key expected"},
      {"{\"a\" 1}", "input(1, 6) Error: : expected"},
      {"{\"a\":1]", "input(1, 7) Error: } expected"},
      {"[1 2]", "input(1, 4) Error: ] expected"},
      {"[1,\r\n2 3]", "input(2, 3) Error: ] expected"},
      {"[1,\r2 3]", "input(2, 3) Error: ] expected"},
      {"{\"a\":1}x", "input(1, 8) Error: EOF expected"},
      {"1 /", "input(1, 3) Error: EOF expected"},
      {nested(1002, '[', ']'), "input(1, 1002) Error: ] expected"},
      {"[\"\\u12G4\"]", "input(1, 8) Error: ] expected"},
      {"\"\\uD800\"", "input(1, 8) Error: EOF expected"},
      // Further cases: apostrophes, capitals, a closing brace after a colon,
      // an object too deep, line breaks inside comments and strings.
      {"'a'", "input(1, 1) Error: { expected"},
      {"nul", "input(1, 3) Error: { expected"},
      {"{\"a\":1,,}", "input(1, 8) Error: string literal as key expected"},
      {"[1}", "input(1, 3) Error: ] expected"},
      {"{\"a\":1 \"b\":2}", "input(1, 10) Error: } expected"},
      {std::string(1001, '[') + "{", "input(1, 1002) Error: } expected"},
      {"/* a\n b */ // c\r\n  x", "input(3, 3) Error: { expected"},
      {"[\"a\r\nb\nc\", x]", "input(3, 5) Error: { expected"},
      {"\"abc", "input(1, 4) Error: { expected"},
      {"[1,\n\"ab\ncd", "input(3, 2) Error: { expected"},
      {"1 x\x00y"s, "input(1, 3) Error: EOF expected"},
      {"\x00[1]"s, "input(1, 0) Error: { expected"},
      {"[1] ]", "input(1, 5) Error: EOF expected"},
      {"\x7F", "input(1, 1) Error: { expected"},
      {"\xC3\xA9", "input(1, 1) Error: { expected"},
      {"\"x\\", "input(1, 3) Error: { expected"},
  };
  for (const Case& c : cases) {
    Failure failure = readFailure(c.text);
    EXPECT_EQ(failure.type, "JsonParsingError") << c.text;
    EXPECT_EQ(failure.message, c.message) << c.text;
  }
}

TEST(JsonReader, NamesTheGivenStream) {
  EXPECT_EQ(readFailure("\n\n  }", "page.json").message,
            "page.json(3, 3) Error: { expected");
}

// The reader takes more than strict JSON: comments, a trailing comma, leading zeros, raw line
// breaks in strings, and a NUL that ends the text. Integers from -2^63 to 2^63-1 become JInt; one
// beyond that is kept as its digits in a JString that prints without quotes. A repeated key keeps
// its first place and takes its last value, so `b` stays in front of `a` and ends as 0. An unknown
// escape such as `\q` keeps its backslash, which is then printed doubled.
TEST(JsonReader, AcceptsWithKindAndCompactText) {
  struct Case {
    std::string text;
    std::string_view kind;
    std::string compact;
  } cases[] = {
      {R"({ "b" : 1, "a" : [true, null, 2.50, "x\n"], "b" : -0 })", "JObject",
       R"({"b":0,"a":[true,null,2.5,"x\n"]})"},
      {R"([12345678901234567890, 1E2, "\t", {}])", "JArray",
       R"([12345678901234567890,100.0,"\t",{}])"},
      {nested(1001, '[', ']'), "JArray", nested(1001, '[', ']')},
      {"[1,2,]", "JArray", "[1,2]"},
      {R"({"a":1,})", "JObject", R"({"a":1})"},
      {R"({"\u0061":1,"a":2})", "JObject", R"({"a":2})"},
      {"// c\n[1 /* x */]", "JArray", "[1]"},
      {"1 /* x", "JInt", "1"},
      {"[1]\x00xyz"s, "JArray", "[1]"},
      {"9223372036854775807", "JInt", "9223372036854775807"},
      {"9223372036854775808", "JString", "9223372036854775808"},
      {"-9223372036854775808", "JInt", "-9223372036854775808"},
      {"-0", "JInt", "0"},
      {"007", "JInt", "7"},
      {"[-]", "JArray", "[-]"},
      {"1e", "JString", "1e"},
      {".e", "JString", "0.e"},
      {".5", "JFloat", "0.5"},
      {"1.", "JFloat", "1.0"},
      {"1e400", "JFloat", "inf"},
      {"-0e5", "JFloat", "-0.0"},
      {"-0e1000", "JFloat", "0.0"},
      {R"("\u00e9")", "JString", "\"\xC3\xA9\""},
      {R"("\ud83d\ude00")", "JString", "\"\xF0\x9F\x98\x80\""},
      {R"("\q")", "JString", R"("\\q")"},
      {R"("a\/b")", "JString", R"("a/b")"},
      {R"("\u0001\u000b\u001f")", "JString", R"("\u0001\u000b\u001F")"},
      {"\"a\r\nb\"", "JString", R"("a\rb")"},
      // Further cases.
      {std::string(1000, '[') + "{\"a\":1}" + std::string(1000, ']'), "JArray",
       std::string(1000, '[') + "{\"a\":1}" + std::string(1000, ']')},
      {"\xEF\xBB\xBF [] ", "JArray", "[]"},
      {"{}", "JObject", "{}"},
      {"[[],{},[{}]]", "JArray", "[[],{},[{}]]"},
      {"\t\r\n true // end", "JBool", "true"},
      {"false", "JBool", "false"},
      {"null", "JNull", "null"},
      {"/**/ /* ** */ 1 /***/", "JInt", "1"},
      {"-9223372036854775809", "JString", "-9223372036854775809"},
      {"-", "JString", "-"},
      {"-.5", "JFloat", "-0.5"},
      {".", "JFloat", "0.0"},
      {"-e5", "JFloat", "-0.0"},
      {".e5", "JFloat", "0.0"},
      {"2.5E-", "JString", "2.5E-"},
      {"1e+", "JString", "1e+"},
      {"1E+2", "JFloat", "100.0"},
      {"-1e400", "JFloat", "-inf"},
      {"1e-400", "JFloat", "0.0"},
      {"-1e-400", "JFloat", "-0.0"},
      {"0.1", "JFloat", "0.1"},
      {"0.30000000000000004", "JFloat", "0.3"},
      {"123456789012345678.0", "JFloat", "1.234567890123457e+17"},
      {R"(["\"\'\\\b\f\n\r\t\v"])", "JArray", R"(["\"'\\\b\f\n\r\t\u000b"])"},
      {R"("\udc00\udfff")", "JString", "\"\xED\xB0\x80\xED\xBF\xBF\""},
      {R"("\uFFFF\u07FF\u0080\u007f")", "JString",
       "\"\xEF\xBF\xBF\xDF\xBF\xC2\x80\x7F\""},
      {R"("a\u0000b")", "JString", R"("a\u0000b")"},
      {"\"\\u12", "JString", "\"\""},
      {"\"ab\\u", "JString", "\"ab\""},
      {"\"\x01\x7F\xFF\t\"", "JString", "\"\\u0001\x7F\xFF\\t\""},
      {"\"a\rb\nc\"", "JString", R"("a\rb\nc")"},
  };
  for (const Case& c : cases) {
    JsonDocument valueDocument = read(c.text);
    const JsonValue& value = valueDocument.root;
    EXPECT_EQ(kindName(value), c.kind) << c.text;
    EXPECT_EQ(toCompactJson(value), c.compact) << c.text;
  }
}

TEST(JsonReader, PositionsAfterCommentsLineBreaksMarksAndNul) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // Unterminated block comments end with the text.
      {"[1 /* x", "input(1, 7) Error: ] expected"},
      {"[1,/*\r\n*/", "input(2, 2) Error: { expected"},
      {"/*\n\r*/ x", "input(3, 4) Error: { expected"},
      // A line comment ends with a line break of any kind.
      {"// a\rx", "input(2, 1) Error: { expected"},
      {"\n\r\n\rx", "input(4, 1) Error: { expected"},
      // A slash that opens no comment is a token of its own.
      {"/x", "input(1, 1) Error: { expected"},
      {"[1]/", "input(1, 4) Error: EOF expected"},
      {"\\", "input(1, 1) Error: { expected"},
      {"\x01", "input(1, 1) Error: { expected"},
      // Form feed and vertical tab are not whitespace.
      {"\f1", "input(1, 1) Error: { expected"},
      {"1\v", "input(1, 2) Error: EOF expected"},
      // Byte-order marks.
      {"\xEF\xBB\xBF", "input(1, 0) Error: { expected"},
      {"\xEF\xBB\xBF  x", "input(1, 3) Error: { expected"},
      {"\xEF\xBB\xBF\nx", "input(2, 1) Error: { expected"},
      {" \xEF\xBB\xBF 1", "input(1, 2) Error: { expected"},
      {"\xEF\xBB", "input(1, 1) Error: { expected"},
      // A NUL byte ends the text wherever it stands.
      {"[1\x00]"s, "input(1, 2) Error: ] expected"},
      {"\"ab\x00\""s, "input(1, 3) Error: { expected"},
      {"\"\\\x00\""s, "input(1, 2) Error: { expected"},
      {"/*\x00*/1"s, "input(1, 2) Error: { expected"},
      {"// x\x00\n1"s, "input(1, 4) Error: { expected"},
  };
  for (const Case& c : cases) {
    Failure failure = readFailure(c.text);
    EXPECT_EQ(failure.type, "JsonParsingError") << c.text;
    EXPECT_EQ(failure.message, c.message) << c.text;
  }
}

// A word takes the digits and underscores behind it, so `true1` is one unknown word ending in
// column 5. A number stops at the first byte it cannot use: `1.2.3` splits into `1.2` and `.3`,
// and `--1` into a lone `-`, which is a value, and `-1`. In both the first part is a whole value,
// so the rest is answered with `EOF expected`.
TEST(JsonReader, NamesNumbersAndPunctuationThatDoNotFit) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"true1", "input(1, 5) Error: { expected"},
      {"_", "input(1, 1) Error: { expected"},
      {"[null_]", "input(1, 6) Error: { expected"},
      {"1true", "input(1, 5) Error: EOF expected"},
      {"1.2.3", "input(1, 5) Error: EOF expected"},
      {"--1", "input(1, 3) Error: EOF expected"},
      {"1x", "input(1, 2) Error: EOF expected"},
      {"E5", "input(1, 2) Error: { expected"},
      {"[,]", "input(1, 2) Error: { expected"},
      {"{,}", "input(1, 2) Error: string literal as key expected"},
      {"{\"a\"::1}", "input(1, 6) Error: { expected"},
      {"{\"a\":1:}", "input(1, 7) Error: } expected"},
      {"{\"a\",1}", "input(1, 5) Error: : expected"},
      {"{1:2}", "input(1, 2) Error: string literal as key expected"},
      {"{\"a\":1}}", "input(1, 8) Error: EOF expected"},
      {"[1,]]", "input(1, 5) Error: EOF expected"},
      {":", "input(1, 1) Error: { expected"},
      {"]", "input(1, 1) Error: { expected"},
      {"[}", "input(1, 2) Error: { expected"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readFailure(c.text).message, c.message) << c.text;
}

TEST(JsonReader, StringsThatEndEarlyOrSpanLines) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // The end of the text cuts an escape off: the string ends there.
      {"[\"\\u12", "input(1, 6) Error: ] expected"},
      {"[\"\\uD800", "input(1, 8) Error: ] expected"},
      {"[\"\\uD800\\", "input(1, 9) Error: ] expected"},
      {"[\"\\uD800\\u", "input(1, 10) Error: ] expected"},
      // A second unit outside DC00..DFFF ends the string after its digits.
      {R"(["\uD800\uD800"])", "input(1, 16) Error: ] expected"},
      {R"(["\uDBFF\uE000"])", "input(1, 16) Error: ] expected"},
      {R"(["\uD800\uDC0G"])", "input(1, 14) Error: ] expected"},
      {R"(["\u"])", "input(1, 6) Error: ] expected"},
      // Line breaks inside strings, also after a lone backslash.
      {"[\"\r\r\nx\", y]", "input(3, 5) Error: { expected"},
      {"\"\\\r\nb\" x", "input(2, 4) Error: EOF expected"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readFailure(c.text).message, c.message) << c.text;
  // A backslash before a line break is not an escape and stays in the text. The CR LF behind it is
  // stored as a lone CR.
  EXPECT_EQ(read("\"\\\r\nb\"").root.text(), "\\\rb");
}

TEST(JsonReader, ObjectNestingLimit) {
  std::string open;
  // Each level is the five bytes `{"a":`, so 1001 of them fill 5005 bytes and the next `{`, which
  // opens level 1002, is byte 5006.
  for (int i = 0; i < 1001; ++i) open += "{\"a\":";
  EXPECT_EQ(readFailure(open + "{}" + std::string(1001, '}')).message,
            "input(1, 5006) Error: } expected");
  std::string accepted;
  // One level fewer, with the innermost `{}` as level 1001, still fits. The text is already
  // compact, so it must come back unchanged.
  for (int i = 0; i < 1000; ++i) accepted += "{\"a\":";
  accepted += "{}" + std::string(1000, '}');
  EXPECT_EQ(toCompactJson(read(accepted).root), accepted);
}

TEST(JsonReader, MoreNumbersStringsAndKeys) {
  std::string big(401, '0');  // 1 and 400 zeros
  // As an integer this is kept digit for digit; with `.0` or an exponent behind it the text is
  // read as a double, where 10^400 overflows to inf.
  big[0] = '1';
  struct Case {
    std::string text;
    std::string_view kind;
    std::string compact;
  } cases[] = {
      {"1e5", "JFloat", "100000.0"},
      {"1.e5", "JFloat", "100000.0"},
      {"1E-2", "JFloat", "0.01"},
      {"-01", "JInt", "-1"},
      {"00000000000000000000009223372036854775807", "JInt",
       "9223372036854775807"},
      {"-00000000000000000000009223372036854775808", "JInt",
       "-9223372036854775808"},
      {"18446744073709551616", "JString", "18446744073709551616"},
      {big, "JString", big},
      {big + ".0", "JFloat", "inf"},
      {"-" + big + "e0", "JFloat", "-inf"},
      {"-0.0e1000", "JFloat", "-0.0"},
      {"-0.0e1001", "JFloat", "0.0"},
      {"-0e-999", "JFloat", "-0.0"},
      {"-0e99999999999999999999", "JFloat", "0.0"},
      {"-0.000e-997", "JFloat", "0.0"},
      {"-1e-99999", "JFloat", "-0.0"},
      {"-5e-400", "JFloat", "-0.0"},
      {"1.5e+", "JString", "1.5e+"},
      {"-1e-", "JString", "-1e-"},
      {"-.e", "JString", "-0.e"},
      {"-e", "JString", "-e"},
      {"-.", "JFloat", "-0.0"},
      {"-e+5", "JFloat", "-0.0"},
      {"[-5,1.5e300,1e-5]", "JArray", "[-5,1.5e+300,1e-05]"},
      {R"("\uD800\uDC00")", "JString", "\"\xF0\x90\x80\x80\""},
      {R"("\uDBFF\uDFFF")", "JString", "\"\xF4\x8F\xBF\xBF\""},
      {R"("\U0041\x")", "JString", R"("\\U0041\\x")"},
      {R"("\'\v")", "JString", R"("'\u000b")"},
      {R"({"a":1,"b":2,"a":{"c":3}})", "JObject", R"({"a":{"c":3},"b":2})"},
      {R"({"a":1,"a":2,"a":3})", "JObject", R"({"a":3})"},
      {"{\"\\u00e9\":1,\"\xC3\xA9\":2}", "JObject", "{\"\xC3\xA9\":2}"},
      {"[[1,],{\"a\":[],},]", "JArray", R"([[1],{"a":[]}])"},
  };
  for (const Case& c : cases) {
    JsonDocument valueDocument = read(c.text);
    const JsonValue& value = valueDocument.root;
    EXPECT_EQ(kindName(value), c.kind) << c.text;
    EXPECT_EQ(toCompactJson(value), c.compact) << c.text;
  }
}

TEST(JsonReader, RawNumbersAreUnquotedStrings) {
  // The four texts are an integer beyond 64 bits, an exponent without digits, the same with no
  // mantissa digits either, and a lone sign.
  for (std::string_view text : {"9223372036854775808", "1e", ".e", "-"}) {
    JsonDocument valueDocument = read(text);
    const JsonValue& value = valueDocument.root;
    EXPECT_EQ(value.kind, JsonKind::String) << text;
    EXPECT_TRUE(value.unquoted) << text;
    EXPECT_EQ(memberCount(value), 0) << text;
  }
  EXPECT_FALSE(read(R"("1e")").root.unquoted);
}

TEST(JsonReader, RawOptionsKeepLiteralsAsWritten) {
  JsonDocument intsDocument = read("[007, -0, 1.50, .5e1]", true, false);
  const JsonValue& ints = intsDocument.root;
  // With raw integers `007` and `-0` keep their spelling while the floats are still converted:
  // `1.50` prints as 1.5 and `.5e1` as 5.0.
  EXPECT_EQ(toCompactJson(ints), "[007,-0,1.5,5.0]");
  EXPECT_TRUE(ints.elements()[0].unquoted);
  JsonDocument floatsDocument = read("[007, -0, 1.50, .5e1]", false, true);
  const JsonValue& floats = floatsDocument.root;
  // The other way round the integers are converted. A float that starts with a point gets a zero
  // in front even in raw form, so `.5e1` becomes `0.5e1`.
  EXPECT_EQ(toCompactJson(floats), "[7,0,1.50,0.5e1]");
  EXPECT_EQ(toCompactJson(read("[1, 2.0]", true, true).root), "[1,2.0]");
}

TEST(JsonReader, FloatsAreCorrectlyRounded) {
  // The halfway point between 0 and the smallest subnormal, written out in
  // full, rounds to even (zero); any non-zero digit after it rounds up.
  const std::string halfway =
      "2."
      "47032822920623272088284396434110686182529901307162382212792841250337"
      "75363510437593264991818081799618989828234772285886546332835517796989"
      "81993873980053909390631503565951557022639229085839244910518443593180"
      "28499365361525003193704576782492193656236698636584807570015857692699"
      "03706311928279558551332927834338409351978015531246597263579574622766"
      "46527282722005637400648549997709659947045402082816622623785739345073"
      "63390079677619305775067401763246736009689513405355374585166611342237"
      "66678604162159680461914467291840300530057530849048765391711386591646"
      "23952491262365388187963623937328042389101867234849766823508986338858"
      "79256283027559956575244555072551893136908362547791869486679949683240"
      "49705821028513185451396213837722826145437693412532098591327667236328"
      "125";
  // The expected doubles are exact, so a result one unit off in the last place fails. Digits and
  // exponent must be weighed together: with 400 zeros before the 1 and exponent 400, the value is
  // 10^-401 times 10^400, or 0.1, although 10^400 alone overflows. Exponents too long for 64 bits
  // must end as 0 or inf and must not wrap round.
  struct Case {
    std::string text;
    double expected;
  } cases[] = {
      {halfway + "e-324", 0.0},
      {halfway + "0000000000000000000000000000001e-324",
       std::numeric_limits<double>::denorm_min()},
      {"-" + halfway + "1e-324", -std::numeric_limits<double>::denorm_min()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", std::numeric_limits<double>::infinity()},
      {"0.000000000000000000000000000000000000001e350",
       std::numeric_limits<double>::infinity()},
      {"1000000000000000000000e-350", 0.0},
      {"100000000000000000000000000000000000000000e-360", 1e-319},
      // 2^53 + 1 lies halfway between two doubles: ties to even; one more
      // digit far away decides for the upper one.
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740993.00000000000000000000000000000000000001",
       9007199254740994.0},
      {"1e99999999999999999999999999", std::numeric_limits<double>::infinity()},
      {"1e-99999999999999999999999999", 0.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      // Short decimals on either side of the limits of one exact operation
      // (a mantissa up to 2^53, a power of ten up to 10^22).
      {"0.1", 0.1},
      {"-0.000001", -0.000001},
      {"47.123456", 47.123456},
      {"123e-3", 0.123},
      {"4.35E+2", 435.0},
      {"3.0e22", 3e22},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"9007199254740992e-22", 9007199254740992e-22},
      {"9007199254740993e-22", 9007199254740993e-22},
      {"9007199254740992.5", 9007199254740992.0},
      {"1234567890123456789e-30", 1234567890123456789e-30},
      {"12345678901234567890e-10", 1234567890.123456789},
      // Exponents beyond any 64-bit integer.
      {"65E-9223372036854775808", 0.0},
      {"65E+18446744073709551616", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    JsonDocument valueDocument = read(c.text);
    const JsonValue& value = valueDocument.root;
    ASSERT_EQ(value.kind, JsonKind::Float) << c.text;
    EXPECT_EQ(value.floatValue, c.expected) << c.text;
    // 0.0 == -0.0 holds, so the sign of a zero needs its own check.
    EXPECT_EQ(std::signbit(value.floatValue), std::signbit(c.expected))
        << c.text;
  }
}

// For a zero the exponent counts less the number of fraction digits, and the minus sign is kept
// while that lies in -999 to 999. `-0.0e-998` gives -999 and stays negative; `-0.00e-998` gives
// -1000 and turns into plain 0.0. `-00.00e1001` gives 999 and keeps its sign. A number with a
// non-zero digit that underflows, such as `-1e-400`, keeps its sign too.
TEST(JsonReader, ZeroSignFollowsTheLiteralUnlessTheExponentIsHuge) {
  struct Case {
    std::string_view text;
    bool negative;
  } cases[] = {
      {"-0.0", true},      {"-0e999", true},      {"-0e1000", false},
      {"-0.0e-998", true}, {"-0.00e-998", false}, {"-0e-1000", false},
      {"0.0", false},      {"-1e-400", true},     {"-.0", true},
      {"-0.e999", true},   {"-00.00e1001", true}, {"-e5", true},
  };
  for (const Case& c : cases) {
    JsonDocument valueDocument = read(c.text);
    const JsonValue& value = valueDocument.root;
    ASSERT_EQ(value.kind, JsonKind::Float) << c.text;
    EXPECT_EQ(value.floatValue, 0.0) << c.text;
    EXPECT_EQ(std::signbit(value.floatValue), c.negative) << c.text;
  }
}

TEST(JsonReader, SurrogateEscapesThatEndTheStringEarly) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // No second escape: the token ends after D800; "x" then follows.
      {R"(["\uD800x"])", "input(1, 9) Error: ] expected"},
      // A second escape outside DC00..DFFF: the token ends after its digits.
      {R"(["\uD800\u0041"])", "input(1, 16) Error: ] expected"},
      // Too few hex digits in the second unit.
      {R"(["\uD800\uDC0"])", "input(1, 15) Error: ] expected"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readFailure(c.text).message, c.message) << c.text;
  // The bytes decoded before the broken escape stay in the string.
  EXPECT_EQ(read(R"("ab\uD800)").root.text(), "ab");
  // The text ends inside the string, yet it is accepted, since nothing is left over that could
  // fail to fit. Neither half of the pair adds bytes.
  EXPECT_EQ(read(R"("ab\uD800\uDC)").root.text(), "ab");
}

TEST(JsonReader, NestedReadingRecordsAFramePerLevel) {
  Failure failure = readFailure(nested(1002, '[', ']'));
  std::size_t levels = 0;
  for (const ChainEntry& entry : failure.chain)
    if (std::string_view(entry.procedure) == "readValue") ++levels;
  // The refused 1002nd level has already entered readValue, so it leaves a frame beside those of
  // the 1001 levels around it.
  EXPECT_EQ(levels, 1002u);
}

// Sixteen significant digits do not always bring back the same double: 0.30000000000000004 prints
// as 0.3. At 1e16 the exponent reaches the precision and the form changes to `1e+16`, while 1e15
// is written out and gets `.0`. A NaN prints without its sign.
TEST(FloatText, FormatsWithSixteenDigits) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {
      {1, "1.0"},
      {100, "100.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00000015, "1.5e-07"},
      {-0.0, "-0.0"},
      {123456789012345678.0, "1.234567890123457e+17"},
      {0.30000000000000004, "0.3"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatText(c.value), c.text) << c.text;
    char printed[64];
    // The rule restated through printf: take `%.16g`, and add `.0` if the result has neither a
    // point nor an exponent, so that it does not look like an integer. The longest such text is
    // well under 64 bytes.
    std::snprintf(printed, sizeof printed, "%.16g", c.value);
    if (std::isfinite(c.value) && std::strpbrk(printed, ".e") == nullptr) {
      EXPECT_EQ(floatText(c.value), std::string(printed) + ".0");
    } else if (std::isfinite(c.value)) {
      EXPECT_EQ(floatText(c.value), printed);
    }
  }
}

TEST(CompactText, EscapesEveryByteByTheTable) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  std::string expected = "\"";
  const char* hex = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    switch (byte) {
      case 0x08: expected += "\\b"; break;
      case 0x09: expected += "\\t"; break;
      case 0x0A: expected += "\\n"; break;
      case 0x0B: expected += "\\u000b"; break;
      case 0x0C: expected += "\\f"; break;
      case 0x0D: expected += "\\r"; break;
      case '"': expected += "\\\""; break;
      case '\\': expected += "\\\\"; break;
      default:
        if (byte < 0x20) {
          expected += "\\u00";
          expected += hex[byte >> 4];
          expected += hex[byte & 15];
        } else {
          expected += static_cast<char>(byte);
        }
    }
  }
  expected += '"';
  std::string out;
  appendJsonString(out, all);
  EXPECT_EQ(out, expected);
  // A string value holding every byte writes the same text.
  JsonDocument document = read(expected);
  EXPECT_EQ(document.root.text(), all);
  EXPECT_EQ(toCompactJson(document.root), expected);
  // Keys are escaped the same way.
  JsonDocument objectDocument = read(R"({"a\"\u000e":"\/"})");
  const JsonValue& object = objectDocument.root;
  EXPECT_EQ(toCompactJson(object), R"({"a\"\u000E":"/"})");
}

TEST(CompactText, ReadingTheTextBackGivesTheSameText) {
  const std::string text =
      R"({"k":[1,-2,3.5,-0.0,1e+300,"s\u0000\n",true,false,null,{}],)"
      R"("o":{"x":{"y":[[]]}},"big":123456789012345678901234567890})";
  std::string once = toCompactJson(read(text).root);
  EXPECT_EQ(once, text);
  EXPECT_EQ(toCompactJson(read(once).root), once);
}

// "k" and the number: the keys of the generated objects.
std::string keyOf(int i) { return std::string("k").append(std::to_string(i)); }

TEST(JsonMembers, RepeatedKeysKeepTheFirstPositionAndTheLastValue) {
  // Small objects are scanned, large ones use the index: both behave alike.
  // Each object gives its keys k0.. once with the values 0.., then again
  // every `step`-th key, from the last one down or from the first one up,
  // with 1000000 added: those take the second value in their first place.
  struct Case {
    int count;
    int step;
    bool downwards;
  } cases[] = {
      {3, 2, true},  {8, 2, true},    {9, 2, true},
      {40, 2, true}, {5000, 2, true}, {100, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<bool> repeated(static_cast<std::size_t>(c.count));
    std::string text = "{";
    for (int i = 0; i < c.count; ++i)
      text += "\"" + keyOf(i) + "\":" + std::to_string(i) + ",";
    for (int n = 0; n < c.count; n += c.step) {
      const int i = c.downwards ? c.count - 1 - n : n;
      repeated[static_cast<std::size_t>(i)] = true;
      text += "\"" + keyOf(i) + "\":" + std::to_string(1000000 + i) + ",";
    }
    text += "}";
    JsonDocument objectDocument = read(text);
    const JsonValue& object = objectDocument.root;
    ASSERT_EQ(memberCount(object), c.count);
    const JsonSpan<JsonMember> members = jsonMembers(object);
    for (int i = 0; i < c.count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      const std::int64_t expected = repeated[at] ? 1000000 + i : i;
      EXPECT_EQ(members[at].key, keyOf(i)) << c.count << " " << i;
      EXPECT_EQ(members[at].value.intValue, expected) << c.count << " " << i;
      EXPECT_EQ(jsonLookup(object, keyOf(i)).intValue, expected)
          << c.count << " " << i;
    }
    Failure failure =
        test::failureOf([&] { jsonLookup(object, keyOf(c.count)); });
    EXPECT_EQ(failure.type, "KeyError");
    EXPECT_EQ(failure.message, "key not found: " + keyOf(c.count));
  }
}

TEST(JsonMembers, KeysCompareByteForByte) {
  JsonDocument objectDocument =
      read("{\"a\\u0000b\":1,\"a\":2,\"A\":3,\"\":4}");
  const JsonValue& object = objectDocument.root;
  EXPECT_EQ(memberCount(object), 4);
  // The `s` literal keeps the NUL inside the key. As a plain C string it would end there and find
  // `a`, with value 2.
  EXPECT_EQ(jsonLookup(object, "a\0b"s).intValue, 1);
  EXPECT_EQ(jsonLookup(object, "a").intValue, 2);
  EXPECT_EQ(jsonLookup(object, "A").intValue, 3);
  EXPECT_EQ(jsonLookup(object, "").intValue, 4);
}

TEST(JsonMembers, IterationAndLookupRequireAnObject) {
  JsonDocument arrayDocument = read("[1]");
  const JsonValue& array = arrayDocument.root;
  // Round 0 asks for the member list and round 1 for a lookup. The lookup must check the kind
  // before it searches, so that an array raises the AssertionError and not a KeyError.
  for (int which = 0; which < 2; ++which) {
    Failure failure = test::failureOf([&] {
      if (which == 0)
        jsonMembers(array);
      else
        jsonLookup(array, "a");
    });
    EXPECT_EQ(failure.type, "AssertionError");
    // The comparison stops at the parenthesis, so the assertion can move to another line of its
    // file.
    EXPECT_TRUE(failure.message.starts_with("src/json_value/json_value.cpp("))
        << failure.message;
    EXPECT_NE(failure.message.find("`value.kind == JsonKind::Object`"),
              std::string::npos)
        << failure.message;
    EXPECT_TRUE(failure.message.ends_with("JArray")) << failure.message;
  }
}

TEST(JsonReader, LongStringsWithEscapesAndLineBreaksAtAnyOffset) {
  // Plain runs are scanned in blocks: put the byte that ends a run at every
  // offset of a block, and check the decoded text and the position after a
  // line break inside the string.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string plain(at, 'p');
    const std::string escapedText = "\"" + plain + "\\n" + plain + "\"";
    JsonDocument escapedDocument = read(escapedText);
    const JsonValue& escaped = escapedDocument.root;
    EXPECT_EQ(escaped.text(), plain + "\n" + plain) << at;
    EXPECT_EQ(toCompactJson(escaped), "\"" + plain + "\\n" + plain + "\"")
        << at;
    // The escaped quote stands right before the real one: the string must run on past the first
    // and stop at the second.
    const std::string quotedText = "[\"" + plain + "\\\"\"]";
    JsonDocument quotedDocument = read(quotedText);
    const JsonValue& quoted = quotedDocument.root;
    EXPECT_EQ(quoted.elements()[0].text(), plain + "\"") << at;
    EXPECT_EQ(readFailure("[\"" + plain + "\n" + plain + "\" x]").message,
              "input(2, " + std::to_string(at + 3) + ") Error: ] expected")
        << at;
    EXPECT_EQ(readFailure("\"" + plain).message,
              "input(1, " + std::to_string(at + 1) + ") Error: { expected")
        << at;
  }
}

TEST(JsonDocument, ValuesStayValidWhenTheDocumentMoves) {
  std::string text = "{";
  for (int i = 0; i < 20; ++i)
    text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  text += "\"s\":\"a string\\nwith an escape\",\"t\":\"plain\"}";
  const std::string compact = toCompactJson(read(text).root);
  JsonDocument first = read(text);
  JsonDocument moved = read("[2]");
  {
    const JsonValue handle = jsonLookup(first.root, "k3");
    moved = std::move(first);
    EXPECT_EQ(toCompactJson(moved.root), compact);
    JsonDocument assigned(std::move(moved));
    EXPECT_EQ(toCompactJson(assigned.root), compact);
    EXPECT_EQ(handle.elements()[0].intValue, 3);
    EXPECT_EQ(jsonLookup(assigned.root, "s").text(),
              "a string\nwith an escape");
    EXPECT_EQ(jsonLookup(assigned.root, "t").text(), "plain");
  }
  // The tree went with the last document that held it; the moved-from ones
  // are empty, not views of freed memory.
  for (const JsonDocument* emptied : {&first, &moved}) {
    EXPECT_EQ(emptied->root.kind, JsonKind::Null);
    EXPECT_EQ(toCompactJson(emptied->root), "null");
    EXPECT_EQ(emptied->arena.usedBytes(), 0u);
  }
}

TEST(JsonValue, TextsOfEveryLengthAsValuesAndKeys) {
  // Strings that need decoding (every third byte a NUL, written \u0000) and
  // strings that do not, of every length around the reader's 16-byte
  // blocks, as elements and as keys.
  for (std::size_t length = 0; length < 40; ++length) {
    for (bool withNul : {true, false}) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(withNul && i % 3 == 0 ? '\0' : 'a' + i % 26);
      std::string element;
      appendJsonString(element, bytes);
      const std::string array = "[" + element + "]";
      const std::string object = "{" + element + ":" + array + "}";
      JsonDocument arrayDocument = read(array);
      EXPECT_EQ(arrayDocument.root.elements()[0].text(), bytes) << length;
      EXPECT_EQ(toCompactJson(arrayDocument.root), array) << length;
      JsonDocument objectDocument = read(object);
      EXPECT_EQ(jsonMembers(objectDocument.root)[0].key, bytes) << length;
      EXPECT_EQ(toCompactJson(jsonLookup(objectDocument.root, bytes)), array)
          << length;
      EXPECT_EQ(toCompactJson(objectDocument.root), object) << length;
    }
  }
}

TEST(JsonArena, AllocationsAreAlignedDisjointAndSurviveAMove) {
  // Sizes across many blocks, some larger than the next block would be.
  JsonArena arena(100);
  std::vector<std::pair<unsigned char*, std::size_t>> allocations;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::size_t size = (i * 37) % 5000 + (i % 100 == 0 ? 200000 : 0);
    auto* bytes = static_cast<unsigned char*>(arena.allocate(size));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 8, 0u) << i;
    std::memset(bytes, static_cast<int>(i & 0xFF), size);
    allocations.emplace_back(bytes, size);
  }
  JsonArena moved = std::move(arena);
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    auto [bytes, size] = allocations[i];
    for (std::size_t at = 0; at < size; at += 97)
      ASSERT_EQ(bytes[at], i & 0xFF) << i;
  }
  // A bound taken and its rest given back: the next allocations reuse the
  // space given back, and used bytes count only what was kept.
  JsonArena bounded(4096);
  bounded.allocate(1);
  ASSERT_TRUE(bounded.fitsInBlock(1000));
  char* latest = static_cast<char*>(bounded.allocate(1000));
  const std::size_t usedBefore = bounded.usedBytes();
  bounded.shrinkLatest(latest, 1000, 10);
  EXPECT_EQ(bounded.usedBytes(), usedBefore - 990);
  char* reused = static_cast<char*>(bounded.allocate(900));
  EXPECT_GE(reused, latest + 10);
  EXPECT_LE(reused + 900, latest + 1000);
  // Only the latest allocation gives its end back.
  char* after = static_cast<char*>(bounded.allocate(8));
  bounded.shrinkLatest(reused, 900, 0);
  EXPECT_GE(static_cast<char*>(bounded.allocate(8)), after + 8);
  // A bound that does not fit in the block is said so before it is taken.
  EXPECT_FALSE(bounded.fitsInBlock(4096));
}

// Counts cover direct members alone: `[1,[2,3],{}]` has 3, not 5. Scalars have 0, and so does the
// two-letter string, whose length is not a count of members.
TEST(JsonValue, KindNamesAndMemberCounts) {
  struct Case {
    std::string_view text;
    std::string_view kind;
    std::int64_t count;
  } cases[] = {
      {"null", "JNull", 0},
      {"true", "JBool", 0},
      {"1", "JInt", 0},
      {"1.5", "JFloat", 0},
      {"\"ab\"", "JString", 0},
      {"{\"a\":[1,2]}", "JObject", 1},
      {"[1,[2,3],{}]", "JArray", 3},
      {"[]", "JArray", 0},
  };
  for (const Case& c : cases) {
    JsonDocument valueDocument = read(c.text);
    const JsonValue& value = valueDocument.root;
    EXPECT_EQ(kindName(value), c.kind) << c.text;
    EXPECT_EQ(memberCount(value), c.count) << c.text;
  }
}

// A number literal drawn at random, with what it must read as, worked out
// from its pieces by the C library (strtoll, strtod) rather than by the
// reader's conversions.
struct NumberLiteral {
  std::string text;
  std::string asRead;  // the text as the reader keeps it: ".5" as "0.5"
  bool isFloat = false;
  bool raw = false;  // not converted: a raw number holding `asRead`
  std::int64_t intValue = 0;
  double floatValue = 0;
};

// Draws digits: mostly short runs, some of the lengths around 18 and 19
// digits that decide the quick conversion, some of hundreds; now and then
// only zeros, or a value close to the edges of the 64-bit range.
std::string randomDigits(std::mt19937_64& random, bool mayBeEmpty) {
  const auto roll = [&](int sides) {
    return static_cast<int>(random() % static_cast<unsigned>(sides));
  };
  if (mayBeEmpty && roll(5) == 0) return "";
  std::size_t length = 0;
  switch (roll(10)) {
    case 0: length = 17 + static_cast<std::size_t>(roll(4)); break;
    case 1: length = 20 + static_cast<std::size_t>(roll(30)); break;
    case 2: length = 300 + static_cast<std::size_t>(roll(150)); break;
    default: length = 1 + static_cast<std::size_t>(roll(16)); break;
  }
  std::string digits(length, '0');
  const int kind = roll(12);
  if (kind == 0) return digits;  // only zeros
  if (kind == 1 && length >= 19) {
    // Around 2^63 (with leading zeros when longer).
    std::string edge = "92233720368547758";
    edge += static_cast<char>('0' + roll(10));
    edge += static_cast<char>('0' + roll(10));
    digits.replace(length - 19, 19, edge);
    return digits;
  }
  if (kind == 2 && length >= 16) {
    // Around 2^53, where one exact operation stops sufficing.
    std::string edge = "900719925474099";
    edge += static_cast<char>('0' + roll(10));
    digits.replace(length - 16, 16, edge);
    return digits;
  }
  const std::size_t leadingZeros =
      roll(4) == 0 ? static_cast<std::size_t>(roll(4)) : 0;
  for (std::size_t i = std::min(leadingZeros, length - 1); i < length; ++i)
    digits[i] = static_cast<char>('0' + roll(10));
  return digits;
}

// Draws the digits of an exponent: small ones, ones at the limits of one
// exact operation (22), of a double (308, 324), of the zero-sign rule
// (999, 1000, counted with the digits after the point) and far beyond.
std::string randomExponentDigits(std::mt19937_64& random) {
  const auto roll = [&](int sides) {
    return static_cast<int>(random() % static_cast<unsigned>(sides));
  };
  std::string digits;
  switch (roll(9)) {
    case 0: return "";  // an exponent mark without digits
    case 1: digits = std::to_string(18 + roll(10)); break;
    case 2: digits = std::to_string(290 + roll(50)); break;
    case 3: digits = std::to_string(985 + roll(30)); break;
    case 4: digits = std::to_string(roll(100000)); break;
    case 5: digits = "9223372036854775808" + std::to_string(roll(1000)); break;
    default: digits = std::to_string(roll(25)); break;
  }
  if (roll(6) == 0)
    digits.insert(0, static_cast<std::size_t>(roll(3)) + 1, '0');
  return digits;
}

// Returns the exponent that `digits` spell with `negative`, saturated far
// beyond anything that can matter.
std::int64_t exponentValue(const std::string& digits, bool negative) {
  std::int64_t value = 0;
  for (char digit : digits)
    value = std::min<std::int64_t>(value * 10 + (digit - '0'), 1'000'000'000);
  return negative ? -value : value;
}

NumberLiteral randomNumberLiteral(std::mt19937_64& random) {
  const auto roll = [&](int sides) {
    return static_cast<int>(random() % static_cast<unsigned>(sides));
  };
  NumberLiteral literal;
  bool negative = roll(3) == 0;
  const std::string integer = randomDigits(random, true);
  const bool point = roll(2) == 0;
  // A literal begins with a minus sign, a point or a digit.
  if (integer.empty() && !point) negative = true;
  const std::string fraction = point ? randomDigits(random, true) : "";
  const bool exponentMark = roll(5) < 2;
  const char mark = roll(2) == 0 ? 'e' : 'E';
  const int signRoll = roll(3);
  const std::string exponentDigits =
      exponentMark ? randomExponentDigits(random) : "";
  std::string exponent;
  if (exponentMark) {
    exponent += mark;
    if (signRoll == 1) exponent += '+';
    if (signRoll == 2) exponent += '-';
    exponent += exponentDigits;
  }
  const std::string sign = negative ? "-" : "";
  literal.text = sign + integer + (point ? "." : "") + fraction + exponent;
  literal.asRead = sign + (point && integer.empty() ? "0" : integer) +
                   (point ? "." : "") + fraction + exponent;
  literal.isFloat = point || exponentMark;
  if (!literal.isFloat) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(literal.text.c_str(), &end, 10);
    literal.raw = integer.empty() || errno == ERANGE;
    literal.intValue = value;
    return literal;
  }
  if (exponentMark && exponentDigits.empty()) {
    literal.raw = true;
    return literal;
  }
  if ((integer + fraction).find_first_not_of('0') == std::string::npos) {
    // Only zeros, or no digit at all: a zero with the literal's sign,
    // unless the exponent, less the digits after the point, is beyond 999.
    const std::int64_t corrected =
        exponentValue(exponentDigits, signRoll == 2) -
        static_cast<std::int64_t>(fraction.size());
    const bool huge = corrected > 999 || corrected < -999;
    literal.floatValue = negative && !huge ? -0.0 : 0.0;
    return literal;
  }
  // strtod rounds to nearest and gives infinity or zero, with the sign,
  // beyond the range of a double.
  literal.floatValue = std::strtod(literal.asRead.c_str(), nullptr);
  return literal;
}

// Returns why `value` is not what `literal` reads as (empty when it is).
std::string numberMismatch(const NumberLiteral& literal, const JsonValue& value,
                           bool rawText) {
  if (literal.raw) {
    if (value.kind != JsonKind::String || !value.unquoted)
      return "not a raw number";
    if (rawText && value.text() != literal.asRead)
      return "raw text " + std::string(value.text());
    return "";
  }
  if (!literal.isFloat) {
    if (value.kind != JsonKind::Int) return "not an integer";
    if (value.intValue != literal.intValue)
      return "integer " + std::to_string(value.intValue);
    return "";
  }
  if (value.kind != JsonKind::Float) return "not a float";
  if (std::bit_cast<std::uint64_t>(value.floatValue) !=
      std::bit_cast<std::uint64_t>(literal.floatValue))
    return "float " + floatText(value.floatValue) + " where " +
           floatText(literal.floatValue) + " is due";
  return "";
}

TEST(JsonReader, NumberConversionsAgreeOnRandomLiterals) {
  // The same literal through the quick conversion (where it applies), the
  // careful one and the whole reader, as the root and as an element, each
  // against the C library's reading of it.
  std::mt19937_64 random(20261230);
  int quick = 0;
  int raw = 0;
  int zeros = 0;
  for (int round = 0; round < 40000; ++round) {
    const NumberLiteral literal = randomNumberLiteral(random);
    const std::string& text = literal.text;
    const detail::JsonNumberParts parts =
        detail::scanJsonNumber(text.data(), text.data() + text.size());
    ASSERT_EQ(parts.end, text.data() + text.size()) << text;
    ASSERT_EQ(parts.isFloat, literal.isFloat) << text;
    const JsonValue careful = detail::carefulJsonNumber(parts);
    EXPECT_EQ(numberMismatch(literal, careful, false), "")
        << "careful " << text;
    JsonValue fast;
    if (detail::quickJsonNumber(parts, fast)) {
      ++quick;
      EXPECT_EQ(numberMismatch(literal, fast, false), "") << "quick " << text;
      EXPECT_FALSE(literal.raw) << "quick " << text;
    }
    JsonDocument root = read(text);
    EXPECT_EQ(numberMismatch(literal, root.root, true), "") << "root " << text;
    const std::string array = "[" + text + ",1]";
    JsonDocument element = read(array);
    ASSERT_EQ(memberCount(element.root), 2) << array;
    EXPECT_EQ(numberMismatch(literal, element.root.elements()[0], true), "")
        << "element " << text;
    // With its raw option on, the literal stays text, as the reader keeps it.
    JsonDocument kept = read(text, !literal.isFloat, literal.isFloat);
    EXPECT_TRUE(kept.root.unquoted) << "raw option " << text;
    EXPECT_EQ(kept.root.text(), literal.asRead) << "raw option " << text;
    raw += literal.raw ? 1 : 0;
    zeros += literal.isFloat && literal.floatValue == 0 ? 1 : 0;
    if (HasFailure()) break;
  }
  // The draw reaches each way of converting a good many times.
  EXPECT_GT(quick, 5000);
  EXPECT_GT(raw, 2000);
  EXPECT_GT(zeros, 2000);
}

TEST(JsonRuns, EachStopByteIsFoundAtEveryOffset) {
  // Plain runs are scanned in 16-byte blocks and a byte-wise tail: put each
  // byte value at each offset of a 40-byte run, in the writer and in the
  // reader (in a plain string and after an escape), and check where the
  // run ends, and that a line break inside the string counts.
  for (int value = 1; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool escaped =
        !jsonEscapeOf(static_cast<unsigned char>(value)).empty();
    for (std::size_t at = 0; at < 40; ++at) {
      std::string run(40, 'a');
      run[at] = byte;
      EXPECT_EQ(jsonEscapeFreeRunEnd(run, 0), escaped ? at : run.size())
          << value << " at " << at;
      if (byte == '"' || byte == '\\') continue;
      const bool lineBreak = byte == '\r' || byte == '\n';
      for (std::string_view before : {"", "\\n"}) {
        const std::string text = "[\"" + std::string(before) + run + "\" x]";
        const std::size_t column =
            lineBreak ? run.size() - at + 2 : text.size() - 1;
        EXPECT_EQ(readFailure(text).message,
                  "input(" + std::string(lineBreak ? "2" : "1") + ", " +
                      std::to_string(column) + ") Error: ] expected")
            << value << " at " << at << " after " << before.size();
        const std::string literal = "\"" + std::string(before) + run + "\"";
        JsonDocument document = read(literal);
        EXPECT_EQ(document.root.text(), (before.empty() ? "" : "\n") + run)
            << value << " at " << at << " after " << before.size();
      }
    }
  }
}

}  // namespace
}  // namespace lsr
