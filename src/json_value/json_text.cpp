// The compact JSON text: one line, no blanks, members in insertion order.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_value/json_value.h"
#include "json_value/json_write.h"

namespace lsr {
namespace {

// What each byte becomes inside a string literal: `length` 0 means the byte
// is written unchanged, otherwise `text` holds its escape.
struct EscapeTable {
  std::array<std::array<char, 6>, 256> text{};
  std::array<std::uint8_t, 256> length{};
};

constexpr EscapeTable makeEscapeTable() {
  EscapeTable table{};
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int byte = 0; byte < 0x20; ++byte) {
    table.text[byte] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
    table.length[byte] = 6;
  }
  table.text[0x0B][5] = 'b';  // \u000b is written with a lower-case b
  auto shortEscape = [&table](int byte, char letter) {
    table.text[byte] = {'\\', letter, 0, 0, 0, 0};
    table.length[byte] = 2;
  };
  shortEscape(0x08, 'b');
  shortEscape(0x09, 't');
  shortEscape(0x0A, 'n');
  shortEscape(0x0C, 'f');
  shortEscape(0x0D, 'r');
  shortEscape('"', '"');
  shortEscape('\\', '\\');
  return table;
}

constexpr EscapeTable kEscapes = makeEscapeTable();

// The first byte at or after `from` that must be escaped, found 16 bytes
// at a time where the target allows.
std::size_t escapeFreeRunEnd(std::string_view bytes, std::size_t from) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
#if defined(__SSE2__)
  // Control bytes are those below 0x20 when compared as unsigned: the
  // signed compare sees 0x80..0xFF as negative, so 0x80 is subtracted
  // first.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i firstPlain = _mm_set1_epi8(static_cast<char>(0x20 - 0x80));
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (from + 16 <= size) {
    __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    __m128i control = _mm_cmplt_epi8(_mm_sub_epi8(chunk, bias), firstPlain);
    __m128i hit =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                                           _mm_cmpeq_epi8(chunk, backslash)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0)
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    from += 16;
  }
#endif
  while (from < size &&
         kEscapes.length[static_cast<unsigned char>(data[from])] == 0)
    ++from;
  return from;
}

}  // namespace

std::size_t jsonEscapeFreeRunEnd(std::string_view bytes, std::size_t from) {
  return escapeFreeRunEnd(bytes, from);
}

std::string_view jsonEscapeOf(unsigned char byte) {
  return {kEscapes.text[byte].data(), kEscapes.length[byte]};
}

std::string_view formatJsonFloat(char (&buffer)[48], double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // to_chars with a precision formats as printf's "%.16g" does, without
  // depending on the locale.
  auto result = std::to_chars(buffer, buffer + sizeof buffer - 2, value,
                              std::chars_format::general, 16);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.find_first_of(".abcdefghijklmnopqrstuvwxyz") !=
      std::string_view::npos)
    return text;
  result.ptr[0] = '.';
  result.ptr[1] = '0';
  return {buffer, text.size() + 2};
}

void appendJsonString(std::string& out, std::string_view bytes) {
  JsonStringSink sink{out};
  writeJsonString(sink, bytes);
}

void appendCompactJson(std::string& out, const JsonValue& value) {
  JsonStringSink sink{out};
  writeCompactJson(sink, value);
}

std::string toCompactJson(const JsonValue& value) {
  std::string out;
  out.reserve(static_cast<std::size_t>(memberCount(value)) * 2);
  appendCompactJson(out, value);
  return out;
}

std::string floatText(double value) {
  char buffer[48];
  return std::string(formatJsonFloat(buffer, value));
}

}  // namespace lsr
