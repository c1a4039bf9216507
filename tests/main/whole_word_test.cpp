#include "main/whole_word.h"

#include <gtest/gtest.h>

namespace lsr {
namespace {

// The run's search text: backslash, quote, ",by = r", quote.
const std::string T = "\\\",by = r\"";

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
  for (const Case& c : cases)
    EXPECT_EQ(replaceWholeWord(c.input, T, ""), c.expected) << c.input;
}

// Every byte value on either side of an occurrence: only A-Z, a-z, 0-9, the
// underscore and the bytes from 0x80 up keep it from standing as a word.
TEST(WholeWord, EveryByteValueBeforeAndAfterAnOccurrence) {
  for (unsigned value = 0; value < 256; ++value) {
    const bool word =
        (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z') ||
        (value >= '0' && value <= '9') || value == '_' || value >= 0x80;
    const std::string b(1, static_cast<char>(value));
    EXPECT_EQ(replaceWholeWord(b + T, T, ""), word ? b + T : b) << value;
    EXPECT_EQ(replaceWholeWord(T + b, T, ""), word ? T + b : b) << value;
    EXPECT_EQ(replaceWholeWord(b + "x" + b, "x", "R"),
              word ? b + "x" + b : b + "R" + b)
        << value;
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
  };
  for (const Case& c : cases)
    EXPECT_EQ(replaceWholeWord(c.text, c.search, c.replacement), c.expected)
        << c.text;
  // Bytes that are not word bytes include NUL and control bytes.
  std::string with_nul("a\0a", 3);
  EXPECT_EQ(replaceWholeWord(with_nul, "a", "b"), std::string("b\0b", 3));
}

}  // namespace
}  // namespace lsr
