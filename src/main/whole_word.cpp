// Whole-word replacement over byte strings.
#include "main/whole_word.h"

#include <array>
#include <cstring>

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

void replaceWholeWordInPlace(std::string& text, std::string_view search,
                             std::string_view replacement) {
  if (search.empty()) return;
  if (replacement.size() > search.size()) {
    text = replaceWholeWord(text, search, replacement);
    return;
  }
  // The result is written over the text from the front: it never gets
  // ahead of the reading position, so the bytes still to be searched are
  // the original ones. Only the byte just before the reading position may
  // have been overwritten; it is the last byte of a replaced occurrence or
  // the first byte of a rejected one, which `before` keeps.
  const std::string_view original(text);
  char* out = text.data();
  std::size_t written = 0;
  std::size_t resume = 0;
  char before = 0;
  for (;;) {
    std::size_t start = original.find(search, resume);
    if (start == std::string_view::npos) break;
    std::size_t end = start + search.size();
    char byteBefore = start == 0        ? 0
                      : start == resume ? before
                                        : original[start - 1];
    bool whole = (start == 0 || !isWordByte(byteBefore)) &&
                 (end == original.size() || !isWordByte(original[end]));
    std::size_t copied = whole ? start - resume : start + 1 - resume;
    if (written != resume) std::memmove(out + written, out + resume, copied);
    written += copied;
    if (whole) {
      if (!replacement.empty())
        std::memcpy(out + written, replacement.data(), replacement.size());
      written += replacement.size();
      resume = end;
      before = search.back();
    } else {
      resume = start + 1;
      before = search.front();
    }
  }
  if (written == resume) return;
  std::memmove(out + written, out + resume, original.size() - resume);
  text.resize(written + original.size() - resume);
}

}  // namespace lsr
