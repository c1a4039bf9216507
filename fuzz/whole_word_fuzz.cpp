// Fuzz target: the whole-word replacement followed by the JSON reader, as
// the run applies them to the page's JSON text, and the replacement with a
// search and replacement text taken from the input, checked against the
// rule its interface states; the in-place form must give the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json_value/json_value.h"
#include "main/run.h"
#include "main/whole_word.h"

namespace {

bool isWordByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte >= 0x80;
}

// The replacement by its stated rule, one position at a time.
std::string referenceReplace(std::string_view text, std::string_view search,
                             std::string_view replacement) {
  if (search.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at + search.size();
    if (text.substr(at).starts_with(search) &&
        (at == 0 || !isWordByte(text[at - 1])) &&
        (end == text.size() || !isWordByte(text[end]))) {
      out += replacement;
      at = end;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lsr::fuzz::discardStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // As in the run.
  std::string cleaned(input);
  lsr::replaceWholeWordInPlace(cleaned, lsr::kJsonCleanupText, "");
  if (cleaned != referenceReplace(input, lsr::kJsonCleanupText, "") ||
      cleaned != lsr::replaceWholeWord(input, lsr::kJsonCleanupText, ""))
    __builtin_trap();
  lsr::fuzz::completes(
      [&] { static_cast<void>(lsr::parseJson(cleaned, "input")); },
      {"JsonParsingError"});

  // Search and replacement from the input: two length bytes, then the two
  // texts, then the text they apply to.
  if (size < 2) return 0;
  std::size_t searchLength = data[0] % 8, replacementLength = data[1] % 8;
  std::string_view rest = input.substr(2);
  std::string_view search = rest.substr(0, searchLength);
  rest.remove_prefix(search.size());
  std::string_view replacement = rest.substr(0, replacementLength);
  rest.remove_prefix(replacement.size());
  std::string replaced = lsr::replaceWholeWord(rest, search, replacement);
  if (replaced != referenceReplace(rest, search, replacement)) __builtin_trap();
  std::string inPlace(rest);
  lsr::replaceWholeWordInPlace(inPlace, search, replacement);
  if (inPlace != replaced) __builtin_trap();
  lsr::fuzz::completes(
      [&] { static_cast<void>(lsr::parseJson(replaced, "input")); },
      {"JsonParsingError"});
  return 0;
}
