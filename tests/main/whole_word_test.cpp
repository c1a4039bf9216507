// Tests of the whole-word replacement, copying and in place.
#include "main/whole_word.h"

#include <gtest/gtest.h>

namespace lsr {
namespace {

// The run's search text: backslash, quote, ",by = r", quote.
const std::string T = "\\\",by = r\"";

// Both forms of the replacement give `expected`.
void expectReplaced(const std::string& text, std::string_view search,
                    std::string_view replacement, const std::string& expected) {
  EXPECT_EQ(replaceWholeWord(text, search, replacement), expected)
      << text << " / " << search;
  std::string inPlace = text;
  replaceWholeWordInPlace(inPlace, search, replacement);
  EXPECT_EQ(inPlace, expected) << text << " / " << search << " (in place)";
}

TEST(WholeWord, TheRunsSearchTextWithAnEmptyReplacement) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {T, ""},
      {" " + T + " ", "  "},
      {"a" + T, "a" + T},
      {T + "_", T + "_"},
      {"\xC3" + T, "\xC3" + T},
      {T + "\x80", T + "\x80"},
      {T + T, ""},
      {"a" + T + T, "a" + T},
      {"", ""},
      {"no match here", "no match here"},
      {"{\"k\":\"x " + T + " y\"}", "{\"k\":\"x  y\"}"},
      {"\"" + T + ",", "\","},
  };
  for (const Case& c : cases) expectReplaced(c.input, T, "", c.expected);
}

// Every byte value on either side of an occurrence: only A-Z, a-z, 0-9, the
// underscore and the bytes from 0x80 up keep it from standing as a word.
TEST(WholeWord, EveryByteValueBeforeAndAfterAnOccurrence) {
  for (unsigned value = 0; value < 256; ++value) {
    const bool word =
        (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z') ||
        (value >= '0' && value <= '9') || value == '_' || value >= 0x80;
    const std::string b(1, static_cast<char>(value));
    expectReplaced(b + T, T, "", word ? b + T : b);
    expectReplaced(T + b, T, "", word ? T + b : b);
    expectReplaced(b + "x" + b, "x", "R", word ? b + "x" + b : b + "R" + b);
  }
}

TEST(WholeWord, OverlapsAndReplacements) {
  struct Case {
    std::string text, search, replacement, expected;
  } cases[] = {
      {"abc", "", "x", "abc"},
      {"cat concat cat", "cat", "dog", "dog concat dog"},
      {"cat_cat", "cat", "dog", "cat_cat"},
      {"cat-cat", "cat", "dog", "dog-dog"},
      // A rejected occurrence resumes one byte after its start, so one that
      // begins inside it is still found.
      {"aaa", "aa", "X", "aaa"},
      {"-aa a", "a", "X", "-aa X"},
      {".aa.aa.", "aa", "b", ".b.b."},
      // The test looks at the bytes as they were, not at a replacement
      // already written in their place.
      {"-x--x-", "-x-", "ABC", "ABCABC"},
      {"-x--x-x-", "-x-", "", "-x-x-"},
      // Longer replacements.
      {"a-a", "a", "long", "long-long"},
      {"ba a", "a", "long", "ba long"},
  };
  for (const Case& c : cases)
    expectReplaced(c.text, c.search, c.replacement, c.expected);
  // Bytes that are not word bytes include NUL and control bytes.
  std::string with_nul("a\0a", 3);
  expectReplaced(with_nul, "a", "b", std::string("b\0b", 3));
}

TEST(WholeWord, InPlaceLeavesATextWithoutOccurrencesAlone) {
  std::string text(100000, 'x');
  text += "a" + T;
  const char* bytes = text.data();
  replaceWholeWordInPlace(text, T, "");
  EXPECT_EQ(text.data(), bytes);
  EXPECT_EQ(text, std::string(100000, 'x') + "a" + T);
  text += " " + T;
  replaceWholeWordInPlace(text, T, "");
  EXPECT_EQ(text, std::string(100000, 'x') + "a" + T + " ");
}

}  // namespace
}  // namespace lsr
