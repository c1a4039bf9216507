// ASCII byte helpers shared by the parsers.
//
// Lower-casing, case-blind comparison and hexadecimal digits. Bytes from 0x80
// up are never letters.
#pragma once

#include <string>
#include <string_view>

namespace lsr {

// Returns `c` with "A".."Z" turned into "a".."z"; every other byte unchanged.
constexpr char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns a copy of `text` lower-cased by toLowerAscii.
inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = toLowerAscii(c);
  return lower;
}

// Returns whether `a` and `b` have the same length and the same bytes once
// both are lower-cased by toLowerAscii.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

// Returns the value of a hexadecimal digit (either case), or -1.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace lsr
