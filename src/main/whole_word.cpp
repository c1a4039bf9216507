#include "main/whole_word.h"

#include <array>

namespace lsr {

namespace {

constexpr std::array<bool, 256> kWordByte = [] {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  table['_'] = true;
  for (int c = 0x80; c <= 0xFF; ++c) table[c] = true;
  return table;
}();

bool isWordByte(char c) { return kWordByte[static_cast<unsigned char>(c)]; }

}  // namespace

std::string replaceWholeWord(std::string_view text, std::string_view search,
                             std::string_view replacement) {
  if (search.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t resume = 0;
  for (;;) {
    std::size_t start = text.find(search, resume);
    if (start == std::string_view::npos) {
      result.append(text.substr(resume));
      return result;
    }
    std::size_t end = start + search.size();
    bool whole = (start == 0 || !isWordByte(text[start - 1])) &&
                 (end == text.size() || !isWordByte(text[end]));
    if (whole) {
      result.append(text.substr(resume, start - resume));
      result.append(replacement);
      resume = end;
    } else {
      result.append(text.substr(resume, start + 1 - resume));
      resume = start + 1;
    }
  }
}

}  // namespace lsr
