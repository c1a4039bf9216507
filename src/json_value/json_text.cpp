// The compact JSON text: one line, no blanks, members in insertion order.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "json_value/json_runs.h"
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

// Returns whether `byte` ends a run that is written unchanged: a control
// byte, the double quote or the backslash.
constexpr bool endsEscapeFreeRun(char byte) {
  return detail::isRunStop<true, '"', '\\'>(byte);
}

// The run scan stops exactly at the bytes that the table escapes.
static_assert([] {
  for (int byte = 0; byte < 256; ++byte)
    if (endsEscapeFreeRun(static_cast<char>(byte)) !=
        (kEscapes.length[byte] != 0))
      return false;
  return true;
}());

}  // namespace

std::size_t jsonEscapeFreeRunEnd(std::string_view bytes, std::size_t from) {
  return detail::runEnd<true, '"', '\\'>(bytes, from);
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
