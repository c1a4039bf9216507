// The JSON reader: one pass over the text with a cursor, one token of
// lookahead, line and column tracked as it goes.
//
// Tokens are not copied: a string literal without escapes or line breaks
// and every number literal are read straight from the text; only a string
// that needs decoding (and a number with a leading point) is built in a
// scratch buffer. Containers are built in place: the members and elements
// of all open containers live on one stack, each read into its own slot,
// and a finished container takes its slots in one exact-sized move.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_value/json_members.h"
#include "json_value/json_value.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

// Arrays and objects may open at depths 0 to kMaxDepth (1001 levels).
constexpr std::int64_t kMaxDepth = 1000;

enum class Token : std::uint8_t {
  End,
  String,
  Int,
  Float,
  True,
  False,
  Null,
  CurlyOpen,
  CurlyClose,
  BracketOpen,
  BracketClose,
  Colon,
  Comma,
  Invalid
};

// Byte classes.
enum : std::uint8_t {
  kDigit = 1,
  kHex = 2,
  kNameStart = 4,
  kNamePart = 8,
  kStringPlain = 16,  // needs no attention inside a string literal
  kBlankStart = 32,   // may begin blanks or a comment
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    std::uint8_t c = 0;
    bool digit = byte >= '0' && byte <= '9';
    bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (digit) c |= kDigit | kHex | kNamePart;
    if ((byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F')) c |= kHex;
    if (letter || byte == '_') c |= kNameStart | kNamePart;
    if (byte != '"' && byte != '\\' && byte != '\r' && byte != '\n')
      c |= kStringPlain;
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' ||
        byte == '/')
      c |= kBlankStart;
    classes[byte] = c;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

bool hasClass(char byte, std::uint8_t mask) {
  return (kByteClasses[static_cast<unsigned char>(byte)] & mask) != 0;
}

struct JsonReader {
  std::string_view text;  // up to the first NUL byte
  std::size_t pos = 0;
  std::int64_t line = 1;
  std::size_t lineStart = 0;
  Token token = Token::End;
  // The current string token's bytes or number token's literal: a slice of
  // `text` or of `scratch`; valid until the next token is read.
  std::string_view tokenText;
  // A number token: an exponent mark without digits after it.
  bool bareExponent = false;
  std::string scratch;
  std::string_view streamName;
  bool rawIntegers = false;
  bool rawFloats = false;
  // Members and elements of the containers being read, innermost last
  // (elements with an empty key); slot 0 holds the root.
  std::vector<JsonMember> stack;

  bool atEnd() const { return pos >= text.size(); }
  // The byte at the reader position plus `ahead`, or -1 past the end.
  int peek(std::size_t ahead = 0) const {
    return pos + ahead < text.size()
               ? static_cast<unsigned char>(text[pos + ahead])
               : -1;
  }
};

// Passes the line break (CR LF, CR or LF) at the reader position.
void passLineBreak(JsonReader& r) {
  if (r.text[r.pos] == '\r' && r.peek(1) == '\n')
    r.pos += 2;
  else
    r.pos += 1;
  ++r.line;
  r.lineStart = r.pos;
}

void skipBlanksAndComments(JsonReader& r) {
  while (!r.atEnd()) {
    char byte = r.text[r.pos];
    if (byte == ' ' || byte == '\t') {
      ++r.pos;
    } else if (byte == '\r' || byte == '\n') {
      passLineBreak(r);
    } else if (byte == '/' && r.peek(1) == '/') {
      r.pos += 2;
      while (!r.atEnd() && r.text[r.pos] != '\r' && r.text[r.pos] != '\n')
        ++r.pos;
      if (!r.atEnd()) passLineBreak(r);
    } else if (byte == '/' && r.peek(1) == '*') {
      // An unterminated block comment simply ends with the text.
      r.pos += 2;
      while (!r.atEnd()) {
        char inside = r.text[r.pos];
        if (inside == '\r' || inside == '\n') {
          passLineBreak(r);
        } else if (inside == '*') {
          ++r.pos;
          if (r.peek() == '/') {
            ++r.pos;
            break;
          }
        } else {
          ++r.pos;
        }
      }
    } else {
      return;
    }
  }
}

// Returns the position of the first byte at or after `from` that is not
// plain string content (or the size of the text).
std::size_t plainRunEnd(std::string_view text, std::size_t from) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (from + 16 <= size) {
    __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                     _mm_cmpeq_epi8(chunk, backslash)),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0)
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    from += 16;
  }
#endif
  while (from < size && hasClass(data[from], kStringPlain)) ++from;
  return from;
}

// Reads four hex digits at the reader position into a 16-bit unit. Returns
// -1, with the reader on the offending byte, when a byte that is not a hex
// digit (or the end of the text) comes first.
int readHexUnit(JsonReader& r) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    int byte = r.peek();
    if (byte < 0 || !hasClass(static_cast<char>(byte), kHex)) return -1;
    int digit = byte <= '9'   ? byte - '0'
                : byte <= 'F' ? byte - 'A' + 10
                              : byte - 'a' + 10;
    unit = (unit << 4) | digit;
    ++r.pos;
  }
  return unit;
}

// Appends `codePoint` in UTF-8 (surrogates encoded like any code point).
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Decodes a UTF-16 escape whose four digits start at the reader position
// into the scratch buffer. Returns false when the escape is malformed: the
// string token then ends where the reader stands.
bool readUtf16Escape(JsonReader& r) {
  int unit = readHexUnit(r);
  if (unit < 0) return false;
  std::uint32_t codePoint = static_cast<std::uint32_t>(unit);
  if ((unit & 0xFC00) == 0xD800) {
    if (r.peek() != '\\' || r.peek(1) != 'u') return false;
    r.pos += 2;
    int low = readHexUnit(r);
    if (low < 0 || (low & 0xFC00) != 0xDC00) return false;
    codePoint = 0x10000 + ((static_cast<std::uint32_t>(unit - 0xD800) << 10) |
                           static_cast<std::uint32_t>(low - 0xDC00));
  }
  appendUtf8(r.scratch, codePoint);
  return true;
}

// Decodes the rest of a string literal into the scratch buffer, which
// holds its bytes so far; the reader stands on a byte that is not plain
// string content.
void readEscapedString(JsonReader& r) {
  std::string& out = r.scratch;
  while (true) {
    if (r.atEnd()) {
      r.token = Token::Invalid;
      return;
    }
    char byte = r.text[r.pos];
    if (byte == '"') {
      ++r.pos;
      r.token = Token::String;
      return;
    }
    if (byte == '\r' || byte == '\n') {
      // CR LF inside a string gives the single byte CR.
      out += byte;
      passLineBreak(r);
    } else {
      // A backslash.
      char appended = 0;
      bool shortEscape = true;
      switch (r.peek(1)) {
        case '"':
        case '\'':
        case '/':
        case '\\': appended = r.text[r.pos + 1]; break;
        case 'b': appended = '\x08'; break;
        case 'f': appended = '\x0C'; break;
        case 'n': appended = '\x0A'; break;
        case 'r': appended = '\x0D'; break;
        case 't': appended = '\x09'; break;
        case 'v': appended = '\x0B'; break;
        case 'u':
          r.pos += 2;
          if (!readUtf16Escape(r)) {
            r.token = Token::String;
            return;
          }
          shortEscape = false;
          break;
        default:
          // Not an escape: the backslash stays, and the byte after it is
          // read as ordinary string content.
          out += '\\';
          ++r.pos;
          shortEscape = false;
          break;
      }
      if (shortEscape) {
        out += appended;
        r.pos += 2;
      }
    }
    std::size_t runStart = r.pos;
    r.pos = plainRunEnd(r.text, r.pos);
    out.append(r.text.data() + runStart, r.pos - runStart);
  }
}

// Reads a string literal; the reader stands on its opening quote.
void readString(JsonReader& r) {
  std::size_t start = r.pos + 1;
  r.pos = plainRunEnd(r.text, start);
  if (r.pos < r.text.size() && r.text[r.pos] == '"') {
    r.tokenText = r.text.substr(start, r.pos - start);
    ++r.pos;
    r.token = Token::String;
    return;
  }
  r.scratch.assign(r.text.data() + start, r.pos - start);
  readEscapedString(r);
  r.tokenText = r.scratch;
}

void skipDigits(JsonReader& r) {
  while (!r.atEnd() && hasClass(r.text[r.pos], kDigit)) ++r.pos;
}

// Reads a number literal; the reader stands on a minus sign, a point or a
// digit. A leading point reads as "0.".
void readNumber(JsonReader& r) {
  const std::size_t start = r.pos;
  bool isFloat = false;
  std::size_t leadingPoint = std::string_view::npos;
  if (r.peek() == '-') ++r.pos;
  if (r.peek() == '.') {
    leadingPoint = r.pos;
    ++r.pos;
    isFloat = true;
  } else {
    skipDigits(r);
    if (r.peek() == '.') {
      ++r.pos;
      isFloat = true;
    }
  }
  skipDigits(r);
  r.bareExponent = false;
  if (r.peek() == 'e' || r.peek() == 'E') {
    ++r.pos;
    isFloat = true;
    if (r.peek() == '+' || r.peek() == '-') ++r.pos;
    std::size_t digits = r.pos;
    skipDigits(r);
    r.bareExponent = r.pos == digits;
  }
  r.token = isFloat ? Token::Float : Token::Int;
  if (leadingPoint == std::string_view::npos) {
    r.tokenText = r.text.substr(start, r.pos - start);
    return;
  }
  r.scratch.assign(r.text.data() + start, leadingPoint - start);
  r.scratch += '0';
  r.scratch.append(r.text.data() + leadingPoint, r.pos - leadingPoint);
  r.tokenText = r.scratch;
}

void readToken(JsonReader& r) {
  if (!r.atEnd() && hasClass(r.text[r.pos], kBlankStart))
    skipBlanksAndComments(r);
  if (r.atEnd()) {
    r.token = Token::End;
    return;
  }
  char byte = r.text[r.pos];
  switch (byte) {
    case '"': readString(r); return;
    case '-':
    case '.': readNumber(r); return;
    case '{': r.token = Token::CurlyOpen; break;
    case '}': r.token = Token::CurlyClose; break;
    case '[': r.token = Token::BracketOpen; break;
    case ']': r.token = Token::BracketClose; break;
    case ':': r.token = Token::Colon; break;
    case ',': r.token = Token::Comma; break;
    default:
      if (hasClass(byte, kDigit)) {
        readNumber(r);
        return;
      }
      if (hasClass(byte, kNameStart)) {
        std::size_t start = r.pos;
        while (!r.atEnd() && hasClass(r.text[r.pos], kNamePart)) ++r.pos;
        std::string_view name = r.text.substr(start, r.pos - start);
        r.token = name == "true"    ? Token::True
                  : name == "false" ? Token::False
                  : name == "null"  ? Token::Null
                                    : Token::Invalid;
        return;
      }
      r.token = Token::Invalid;
      break;
  }
  ++r.pos;
}

[[noreturn]] void failExpected(const JsonReader& r, std::string_view expected) {
  LSR_FRAME();
  std::string message(r.streamName);
  message += '(';
  message += std::to_string(r.line);
  message += ", ";
  message += std::to_string(r.pos - r.lineStart);
  message += ") Error: ";
  message += expected;
  message += " expected";
  LSR_LINE();
  raiseFailure("JsonParsingError", std::move(message));
}

// Reads the next token when the current one is `wanted`; fails otherwise.
void requireToken(JsonReader& r, Token wanted, std::string_view expected) {
  LSR_FRAME();
  if (r.token != wanted) {
    LSR_LINE();
    failExpected(r, expected);
  }
  readToken(r);
}

void setRawNumber(JsonValue& value, std::string_view literal) {
  value.kind = JsonKind::String;
  value.unquoted = true;
  value.text.assign(literal);
}

// Adds `digit` to a decimal exponent, saturating far beyond any double.
std::int64_t addExponentDigit(std::int64_t exponent, char digit) {
  constexpr std::int64_t kCap = std::int64_t{1} << 50;
  return exponent >= kCap ? kCap : exponent * 10 + (digit - '0');
}

// Converts a float literal to the nearest double, taking the literal apart
// for zeros and for values beyond the range of a double.
double floatFromLiteralSlow(std::string_view literal) {
  bool negative = !literal.empty() && literal[0] == '-';
  // Take the literal apart: digits before and after the point, exponent.
  std::size_t i = negative ? 1 : 0;
  std::int64_t fractionDigits = 0;
  bool allZero = true;
  // Position of the first non-zero digit relative to the point: the value
  // lies in [10^(magnitude-1), 10^magnitude) before the exponent applies.
  std::int64_t magnitude = 0;
  bool seenNonZero = false;
  for (; i < literal.size() && hasClass(literal[i], kDigit); ++i) {
    if (literal[i] != '0' && !seenNonZero) {
      seenNonZero = true;
      allZero = false;
    }
    if (seenNonZero) ++magnitude;
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    for (; i < literal.size() && hasClass(literal[i], kDigit); ++i) {
      ++fractionDigits;
      if (!seenNonZero) {
        if (literal[i] != '0') {
          seenNonZero = true;
          allZero = false;
        } else {
          --magnitude;
        }
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      exponentNegative = literal[i++] == '-';
    for (; i < literal.size(); ++i)
      exponent = addExponentDigit(exponent, literal[i]);
    if (exponentNegative) exponent = -exponent;
  }
  if (allZero) {
    // A zero keeps the literal's sign unless its exponent, corrected by the
    // digits after the point, is beyond 999 in magnitude.
    std::int64_t corrected = exponent - fractionDigits;
    if (corrected > 999 || corrected < -999) return 0.0;
    return negative ? -0.0 : 0.0;
  }
  double value = 0.0;
  auto result = std::from_chars(literal.data(), literal.data() + literal.size(),
                                value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    bool tooLarge = magnitude + exponent > 0;
    double magnitudeValue =
        tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitudeValue : magnitudeValue;
  }
  return value;
}

// Converts a float literal to the nearest double. A literal that converts
// to a non-zero double in range needs nothing more; zeros and literals out
// of range take the careful path.
double floatFromLiteral(std::string_view literal) {
  double value = 0.0;
  auto result = std::from_chars(literal.data(), literal.data() + literal.size(),
                                value, std::chars_format::general);
  if (result.ec == std::errc() && value != 0.0) return value;
  return floatFromLiteralSlow(literal);
}

// Stores the number token (integer or float) in `value`, a null value.
void storeNumber(const JsonReader& r, JsonValue& value) {
  std::string_view literal = r.tokenText;
  if (r.token == Token::Int) {
    if (r.rawIntegers) return setRawNumber(value, literal);
    std::int64_t number = 0;
    auto result = std::from_chars(literal.data(),
                                  literal.data() + literal.size(), number);
    if (result.ec != std::errc() ||
        result.ptr != literal.data() + literal.size())
      return setRawNumber(value, literal);
    value.kind = JsonKind::Int;
    value.intValue = number;
    return;
  }
  if (r.rawFloats || r.bareExponent) return setRawNumber(value, literal);
  value.kind = JsonKind::Float;
  value.floatValue = floatFromLiteral(literal);
}

// Stores the current token in `value` (a null value) when it is a scalar
// and reads the next token. Returns false, reading nothing, otherwise.
bool readScalar(JsonReader& r, JsonValue& value) {
  switch (r.token) {
    case Token::String:
      value.kind = JsonKind::String;
      value.text.assign(r.tokenText);
      break;
    case Token::Int:
    case Token::Float: storeNumber(r, value); break;
    case Token::True:
      value.kind = JsonKind::Bool;
      value.boolValue = true;
      break;
    case Token::False: value.kind = JsonKind::Bool; break;
    case Token::Null: break;
    default: return false;
  }
  readToken(r);
  return true;
}

void readValue(JsonReader& r, std::int64_t depth, std::size_t slot);

// Reads one member or element value into stack slot `slot`.
void readSlot(JsonReader& r, std::int64_t depth, std::size_t slot) {
  if (!readScalar(r, r.stack[slot].value)) readValue(r, depth, slot);
}

// Reads the next token when the current one is `wanted`; otherwise fails
// through requireToken.
void passToken(JsonReader& r, Token wanted, std::string_view expected) {
  if (r.token != wanted) requireToken(r, wanted, expected);
  readToken(r);
}

// Reads an object or an array (or fails) at `depth` into stack slot
// `slot`; the current token is its first token. Every nested level runs in
// its own call and frame.
void readValue(JsonReader& r, std::int64_t depth, std::size_t slot) {
  LSR_FRAME();
  const std::size_t base = r.stack.size();
  switch (r.token) {
    case Token::CurlyOpen:
      if (depth > kMaxDepth) {
        LSR_LINE();
        failExpected(r, "}");
      }
      readToken(r);
      while (r.token != Token::CurlyClose) {
        if (r.token != Token::String) {
          LSR_LINE();
          failExpected(r, "string literal as key");
        }
        r.stack.emplace_back();
        r.stack.back().key.assign(r.tokenText);
        readToken(r);
        LSR_LINE();
        passToken(r, Token::Colon, ":");
        LSR_LINE();
        readSlot(r, depth + 1, r.stack.size() - 1);
        if (r.token != Token::Comma) break;
        readToken(r);
      }
      LSR_LINE();
      passToken(r, Token::CurlyClose, "}");
      {
        JsonValue& object = r.stack[slot].value;
        object.kind = JsonKind::Object;
        // A repeated key keeps its first position and takes the last value.
        insertMembers(object, r.stack.data() + base,
                      r.stack.data() + r.stack.size());
      }
      r.stack.resize(base);
      return;
    case Token::BracketOpen:
      if (depth > kMaxDepth) {
        LSR_LINE();
        failExpected(r, "]");
      }
      readToken(r);
      while (r.token != Token::BracketClose) {
        r.stack.emplace_back();
        LSR_LINE();
        readSlot(r, depth + 1, r.stack.size() - 1);
        if (r.token != Token::Comma) break;
        readToken(r);
      }
      LSR_LINE();
      passToken(r, Token::BracketClose, "]");
      {
        JsonList<JsonValue> elements;
        elements.reserve(r.stack.size() - base);
        for (std::size_t i = base; i < r.stack.size(); ++i)
          elements.push_back(std::move(r.stack[i].value));
        JsonValue& array = r.stack[slot].value;
        array.kind = JsonKind::Array;
        array.elements = std::move(elements);
      }
      r.stack.resize(base);
      return;
    default: LSR_LINE(); failExpected(r, "{");
  }
}

}  // namespace

JsonValue parseJson(std::string_view text, std::string_view streamName,
                    bool rawIntegers, bool rawFloats) {
  LSR_FRAME();
  JsonReader r;
  // Nothing after the first NUL byte is ever read.
  const void* nul =
      text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul)
    text = text.substr(0, static_cast<std::size_t>(
                              static_cast<const char*>(nul) - text.data()));
  r.text = text;
  r.streamName = streamName;
  r.rawIntegers = rawIntegers;
  r.rawFloats = rawFloats;
  if (text.starts_with("\xEF\xBB\xBF")) r.pos = r.lineStart = 3;
  readToken(r);
  r.stack.emplace_back();
  if (!readScalar(r, r.stack[0].value)) {
    LSR_LINE();
    readValue(r, 0, 0);
  }
  if (r.token != Token::End) {
    LSR_LINE();
    failExpected(r, "EOF");
  }
  return std::move(r.stack[0].value);
}

}  // namespace lsr
