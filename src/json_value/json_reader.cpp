// The JSON reader: one pass over the text with a cursor, line and column
// tracked as it goes.
//
// Values are read straight from the bytes, one function per level of
// nesting, each deciding by the next byte after blanks and comments. Where
// the text does not fit, the token that stands there is read as a token, so
// that the error names the position right after it, as a reader with one
// token of lookahead would.
//
// The tree is built in the document's arena. Tokens are not copied: a
// string literal without escapes or line breaks and every number literal
// stay views into the text; a string that needs decoding is decoded once,
// straight into the arena. The members and elements of the open containers
// wait on two stacks, innermost last; a finished container moves its items
// into the arena in one exact-sized block, an object dropping repeated
// keys (the first position, the last value) on the way. Short number
// literals are converted as they are passed.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "element_tree/ascii.h"
#include "json_value/json_storage.h"
#include "json_value/json_value.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

// Arrays and objects may open at depths 0 to kMaxDepth (1001 levels).
constexpr std::int64_t kMaxDepth = 1000;

// Objects with up to this many members are checked for repeated keys by
// comparing every pair; larger ones through a hash table.
constexpr std::size_t kPairwiseKeyCheck = 8;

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
  Invalid,
  NotPunctuation  // in kPunctuation only: a byte that needs a closer look
};

// The token of each byte that is a whole token by itself.
constexpr std::array<Token, 256> kPunctuation = [] {
  std::array<Token, 256> tokens{};
  tokens.fill(Token::NotPunctuation);
  tokens['{'] = Token::CurlyOpen;
  tokens['}'] = Token::CurlyClose;
  tokens['['] = Token::BracketOpen;
  tokens[']'] = Token::BracketClose;
  tokens[':'] = Token::Colon;
  tokens[','] = Token::Comma;
  return tokens;
}();

// Byte classes.
enum : std::uint8_t {
  kDigit = 1,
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
    if (digit) c |= kDigit | kNamePart;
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

// A stack of trivially copyable items. Room for the next item is made
// before the item is read, so that the push after the read calls nothing:
// the value read then goes from registers straight into its slot, where a
// push that might grow the stack kept it in a temporary first and the
// processor waited for the temporary's stores on every item. The nested
// reads in between leave as many items as they found, and room is never
// taken back.
template <typename T>
struct ItemStack {
  T* items = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;

  ItemStack() = default;
  ItemStack(const ItemStack&) = delete;
  ItemStack& operator=(const ItemStack&) = delete;
  ~ItemStack() { ::operator delete(items); }

  std::size_t size() const { return count; }
  T* data() { return items; }
  // Makes room for one more item.
  void makeRoom() {
    if (count == capacity) grow();
  }
  // Returns the slot of a new item on top, for the caller to fill; room
  // for it was made.
  T* push() { return items + count++; }
  // Drops the items from `size` on.
  void cut(std::size_t size) { count = size; }

 private:
  void grow() {
    // Through operator new, so that exhausted memory ends the process as
    // everywhere else (the process-wide new handler).
    std::size_t more = capacity == 0 ? 256 : capacity * 2;
    T* bigger = static_cast<T*>(::operator new(more * sizeof(T)));
    if (count > 0) std::memcpy(bigger, items, count * sizeof(T));
    ::operator delete(items);
    items = bigger;
    capacity = more;
  }
};

struct JsonReader {
  std::string_view text;  // up to the first NUL byte
  std::size_t pos = 0;
  std::int64_t line = 1;
  std::size_t lineStart = 0;
  Token token = Token::End;
  // The current string token's bytes (in `text` or in the arena; they stay)
  // or number token's literal (in `text` or in `scratch`; valid until the
  // next token is read).
  std::string_view tokenText{};
  // A number token: an exponent mark without digits after it.
  bool bareExponent = false;
  // An integer token of at most 18 digits, whose value is `smallInt`.
  bool smallIntToken = false;
  std::int64_t smallInt = 0;
  // A float token whose value exactDecimal gave, `exactFloat`.
  bool exactFloatToken = false;
  double exactFloat = 0;
  // A number token whose literal was rebuilt in `scratch`.
  bool literalInScratch = false;
  std::string scratch{};
  std::string_view streamName;
  JsonReadOptions options;
  JsonArena& arena;
  ItemStack<JsonValue> elements{};        // of the open arrays, innermost last
  ItemStack<JsonMember> members{};        // of the open objects, innermost last
  std::vector<std::uint32_t> keySlots{};  // repeated-key check of an object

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
inline std::size_t plainRunEnd(std::string_view text, std::size_t from) {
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
    int digit = byte < 0 ? -1 : hexDigitValue(static_cast<char>(byte));
    if (digit < 0) return -1;
    unit = (unit << 4) | digit;
    ++r.pos;
  }
  return unit;
}

// Writes `codePoint` in UTF-8 (surrogates encoded like any code point) at
// `out`; returns the end of what was written.
char* putUtf8(char* out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

// Decodes a UTF-16 escape whose four digits start at the reader position
// to `out`; returns the end of what was written, or nullptr when the
// escape is malformed: the string token then ends where the reader stands.
char* readUtf16Escape(JsonReader& r, char* out) {
  int unit = readHexUnit(r);
  if (unit < 0) return nullptr;
  std::uint32_t codePoint = static_cast<std::uint32_t>(unit);
  if ((unit & 0xFC00) == 0xD800) {
    if (r.peek() != '\\' || r.peek(1) != 'u') return nullptr;
    r.pos += 2;
    int low = readHexUnit(r);
    if (low < 0 || (low & 0xFC00) != 0xDC00) return nullptr;
    codePoint = 0x10000 + ((static_cast<std::uint32_t>(unit - 0xD800) << 10) |
                           static_cast<std::uint32_t>(low - 0xDC00));
  }
  return putUtf8(out, codePoint);
}

// Returns the position of the closing quote of a string literal whose
// content reaches at least to `from`, or the size of the text when it is
// not closed. Every decoded form is at most as long as what it decodes, so
// the distance is room enough for the decoded bytes.
std::size_t closingQuote(std::string_view text, std::size_t from) {
  while (true) {
    from = plainRunEnd(text, from);
    if (from >= text.size()) return text.size();
    char byte = text[from];
    if (byte == '"') return from;
    from += byte == '\\' ? 2 : 1;
  }
}

// Decodes the rest of a string literal to `out`, the end of its bytes so
// far; the reader stands on a byte that is not plain string content. Sets
// the token and returns the end of the decoded bytes.
char* readEscapedString(JsonReader& r, char* out) {
  while (true) {
    if (r.atEnd()) {
      r.token = Token::Invalid;
      return out;
    }
    char byte = r.text[r.pos];
    if (byte == '"') {
      ++r.pos;
      r.token = Token::String;
      return out;
    }
    if (byte == '\r' || byte == '\n') {
      // CR LF inside a string gives the single byte CR.
      *out++ = byte;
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
        case 'u': {
          r.pos += 2;
          char* end = readUtf16Escape(r, out);
          if (!end) {
            r.token = Token::String;
            return out;
          }
          out = end;
          shortEscape = false;
          break;
        }
        default:
          // Not an escape: the backslash stays, and the byte after it is
          // read as ordinary string content.
          *out++ = '\\';
          ++r.pos;
          shortEscape = false;
          break;
      }
      if (shortEscape) {
        *out++ = appended;
        r.pos += 2;
      }
    }
    std::size_t runStart = r.pos;
    r.pos = plainRunEnd(r.text, r.pos);
    std::memcpy(out, r.text.data() + runStart, r.pos - runStart);
    out += r.pos - runStart;
  }
}

// Reads a string literal that holds no escape and no line break and returns
// its bytes (a view into the text); the reader stands on its opening quote.
// Returns false, with the reader where it stood, for any other literal.
inline bool readPlainString(JsonReader& r, std::string_view& bytes) {
  const std::size_t start = r.pos + 1;
  const std::size_t end = plainRunEnd(r.text, start);
  if (end >= r.text.size() || r.text[end] != '"') return false;
  bytes = std::string_view(r.text.data() + start, end - start);
  r.pos = end + 1;
  return true;
}

// Reads a string literal; the reader stands on its opening quote.
void readString(JsonReader& r) {
  const std::size_t start = r.pos + 1;
  r.pos = plainRunEnd(r.text, start);
  if (r.pos >= r.text.size()) {
    r.token = Token::Invalid;
    return;
  }
  if (r.text[r.pos] == '"') {
    r.tokenText = r.text.substr(start, r.pos - start);
    ++r.pos;
    r.token = Token::String;
    return;
  }
  // The decoded bytes are never more than the bytes they come from: when
  // the rest of the text fits in the arena's block, it is room enough and
  // the closing quote need not be looked for first.
  const std::size_t rest = r.text.size() - start;
  const std::size_t room =
      r.arena.fitsInBlock(rest) ? rest : closingQuote(r.text, r.pos) - start;
  char* bytes = static_cast<char*>(r.arena.allocate(room));
  std::memcpy(bytes, r.text.data() + start, r.pos - start);
  char* end = readEscapedString(r, bytes + (r.pos - start));
  const std::size_t size = static_cast<std::size_t>(end - bytes);
  r.arena.shrinkLatest(bytes, room, size);
  r.tokenText = std::string_view(bytes, size);
}

// Passes a run of digits, appending them to `value` (modulo 2^64).
std::uint64_t readDigits(JsonReader& r, std::uint64_t value) {
  while (!r.atEnd() && hasClass(r.text[r.pos], kDigit)) {
    value = value * 10 + static_cast<std::uint64_t>(r.text[r.pos] - '0');
    ++r.pos;
  }
  return value;
}

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = [] {
  std::array<double, 23> powers{};
  double power = 1;
  for (double& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// Returns the double nearest `mantissa` times ten to `exponent` when one
// operation on exact doubles gives it (a mantissa of at most 2^53 and a
// power of ten of at most 10^22, each exact, so that the product or the
// quotient is rounded once), or a negative value otherwise.
double exactDecimal(std::uint64_t mantissa, std::int64_t exponent) {
  if (mantissa > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22)
    return -1;
  double value = static_cast<double>(mantissa);
  return exponent < 0 ? value / kExactPowersOfTen[-exponent]
                      : value * kExactPowersOfTen[exponent];
}

// Reads a number literal; the reader stands on a minus sign, a point or a
// digit. A leading point reads as "0.".
void readNumber(JsonReader& r) {
  const std::size_t start = r.pos;
  bool isFloat = false;
  std::size_t leadingPoint = std::string_view::npos;
  const bool negative = r.peek() == '-';
  if (negative) ++r.pos;
  std::size_t integerDigits = 0;
  std::uint64_t mantissa = 0;
  if (r.peek() == '.') {
    leadingPoint = r.pos;
    ++r.pos;
    isFloat = true;
  } else {
    const std::size_t digits = r.pos;
    mantissa = readDigits(r, 0);
    integerDigits = r.pos - digits;
    if (r.peek() == '.') {
      ++r.pos;
      isFloat = true;
    }
  }
  const std::size_t fraction = r.pos;
  mantissa = readDigits(r, mantissa);
  const std::size_t fractionDigits = r.pos - fraction;
  r.bareExponent = false;
  std::int64_t exponent = 0;
  std::size_t exponentDigits = 0;
  if (r.peek() == 'e' || r.peek() == 'E') {
    ++r.pos;
    isFloat = true;
    bool exponentNegative = false;
    if (r.peek() == '+' || r.peek() == '-')
      exponentNegative = r.text[r.pos++] == '-';
    const std::size_t digits = r.pos;
    const std::uint64_t exponentValue = readDigits(r, 0);
    exponentDigits = r.pos - digits;
    // Only a short exponent is used here (its value is then exact); a
    // long one is left to the careful conversion.
    if (exponentDigits <= 3) {
      exponent = static_cast<std::int64_t>(exponentValue);
      if (exponentNegative) exponent = -exponent;
    }
    r.bareExponent = exponentDigits == 0;
  }
  r.token = isFloat ? Token::Float : Token::Int;
  // Eighteen digits always fit in 63 bits.
  r.smallIntToken = !isFloat && integerDigits >= 1 && integerDigits <= 18;
  if (r.smallIntToken) {
    r.smallInt = static_cast<std::int64_t>(mantissa);
    if (negative) r.smallInt = -r.smallInt;
  }
  // Most float literals of a document are short decimals; zeros keep to
  // the careful path for their sign.
  r.exactFloatToken = false;
  if (isFloat && !r.bareExponent && integerDigits + fractionDigits <= 19 &&
      exponentDigits <= 3 && mantissa != 0) {
    double value = exactDecimal(
        mantissa, exponent - static_cast<std::int64_t>(fractionDigits));
    if (value > 0) {
      r.exactFloatToken = true;
      r.exactFloat = negative ? -value : value;
    }
  }
  r.literalInScratch = leadingPoint != std::string_view::npos;
  if (!r.literalInScratch) {
    r.tokenText = r.text.substr(start, r.pos - start);
    return;
  }
  r.scratch.assign(r.text.data() + start, leadingPoint - start);
  r.scratch += '0';
  r.scratch.append(r.text.data() + leadingPoint, r.pos - leadingPoint);
  r.tokenText = r.scratch;
}

// Reads the token at the reader position, after blanks and comments. The
// values are read straight from the bytes (below); tokens are read as such
// only where the text does not fit, so that the error names the position
// right after the token that did not fit.
void readToken(JsonReader& r) {
  if (!r.atEnd() && hasClass(r.text[r.pos], kBlankStart))
    skipBlanksAndComments(r);
  if (r.atEnd()) {
    r.token = Token::End;
    return;
  }
  char byte = r.text[r.pos];
  Token punctuation = kPunctuation[static_cast<unsigned char>(byte)];
  if (punctuation != Token::NotPunctuation) {
    r.token = punctuation;
    ++r.pos;
    return;
  }
  if (byte == '"') return readString(r);
  if (byte == '-' || byte == '.' || hasClass(byte, kDigit))
    return readNumber(r);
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
  ++r.pos;
}

// Passes blanks and comments; returns the byte at the reader position, or
// -1 at the end of the text.
inline int nextByte(JsonReader& r) {
  if (r.atEnd()) return -1;
  char byte = r.text[r.pos];
  if (!hasClass(byte, kBlankStart)) return static_cast<unsigned char>(byte);
  skipBlanksAndComments(r);
  return r.atEnd() ? -1 : static_cast<unsigned char>(r.text[r.pos]);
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

// Returns a value of `kind` (a string, an array or an object) holding the
// `count` items at `items`, through a JsonLongRun in the arena when the
// count needs more than 32 bits. Values are made and returned whole, so
// that they travel in registers rather than being stored piece by piece.
JsonValue valueWithItems(JsonReader& r, JsonKind kind, const void* items,
                         std::size_t count) {
  JsonValue value;
  value.kind = kind;
  if (count < kJsonLongRun) {
    value.count = static_cast<std::uint32_t>(count);
    value.items = items;
    return value;
  }
  JsonLongRun* run =
      static_cast<JsonLongRun*>(r.arena.allocate(sizeof(JsonLongRun)));
  *run = JsonLongRun{items, count};
  value.count = kJsonLongRun;
  value.items = run;
  return value;
}

// Returns a raw number holding the current number token's literal.
JsonValue rawNumber(JsonReader& r) {
  std::string_view literal = r.tokenText;
  if (r.literalInScratch) {
    char* bytes = static_cast<char*>(r.arena.allocate(literal.size()));
    std::memcpy(bytes, literal.data(), literal.size());
    literal = std::string_view(bytes, literal.size());
  }
  JsonValue value =
      valueWithItems(r, JsonKind::String, literal.data(), literal.size());
  value.unquoted = true;
  return value;
}

JsonValue intValue(std::int64_t number) {
  JsonValue value;
  value.kind = JsonKind::Int;
  value.intValue = number;
  return value;
}

// Returns the value of the number token (integer or float).
JsonValue numberValue(JsonReader& r) {
  std::string_view literal = r.tokenText;
  if (r.token == Token::Int) {
    if (r.options.rawIntegers) return rawNumber(r);
    if (r.smallIntToken) return intValue(r.smallInt);
    std::int64_t number = 0;
    auto result = std::from_chars(literal.data(),
                                  literal.data() + literal.size(), number);
    if (result.ec != std::errc() ||
        result.ptr != literal.data() + literal.size())
      return rawNumber(r);
    return intValue(number);
  }
  if (r.options.rawFloats || r.bareExponent) return rawNumber(r);
  JsonValue value;
  value.kind = JsonKind::Float;
  value.floatValue =
      r.exactFloatToken ? r.exactFloat : floatFromLiteral(literal);
  return value;
}

// Returns one of 64 bits, picked by the key's length and its first and last
// bytes: equal keys have equal signatures.
std::uint64_t keySignature(std::string_view key) {
  std::size_t mix = key.size() * 7;
  if (!key.empty())
    mix += static_cast<unsigned char>(key.front()) * 3u +
           static_cast<unsigned char>(key.back());
  return std::uint64_t{1} << (mix & 63);
}

// Copies the `count` members at `from` to `to` (which may be `from`),
// dropping repeated keys: a repeated key keeps the position of its first
// occurrence and takes the value of its last. Returns the number of members
// written, in order, at `to`. Small objects (at most kPairwiseKeyCheck
// members) only; the kept members are compared where they were written.
std::size_t copyUniqueKeys(JsonMember* to, const JsonMember* from,
                           std::size_t count) {
  std::size_t kept = 0;
  // A key whose signature bit no earlier key has set is new: most keys are
  // compared with nothing.
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t signature = keySignature(from[i].key);
    std::size_t j = kept;
    if (seen & signature) {
      j = 0;
      while (j < kept && to[j].key != from[i].key) ++j;
    }
    seen |= signature;
    if (j < kept)
      to[j].value = from[i].value;
    else
      to[kept++] = from[i];
  }
  return kept;
}

// Drops repeated keys from the `count` members at `first`: a repeated key
// keeps the position of its first occurrence and takes the value of its
// last. Returns the number of members left, in order, at `first`.
std::size_t dropRepeatedKeys(JsonReader& r, JsonMember* first,
                             std::size_t count) {
  if (count <= kPairwiseKeyCheck) return copyUniqueKeys(first, first, count);
  std::size_t kept = 0;
  // Open addressing with linear probing, at most half full; a slot holds a
  // kept member's index plus one.
  std::size_t capacity = 32;
  while (capacity < count * 2) capacity *= 2;
  r.keySlots.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t slot = std::hash<std::string_view>{}(first[i].key) & mask;
    while (true) {
      std::uint32_t entry = r.keySlots[slot];
      if (entry == 0) {
        first[kept] = first[i];
        r.keySlots[slot] = static_cast<std::uint32_t>(++kept);
        break;
      }
      if (first[entry - 1].key == first[i].key) {
        first[entry - 1].value = first[i].value;
        break;
      }
      slot = (slot + 1) & mask;
    }
  }
  return kept;
}

// Returns an object of the members on the stack from `base` on, taking
// them off the stack.
JsonValue finishObject(JsonReader& r, std::size_t base) {
  JsonMember* const first = r.members.data() + base;
  const std::size_t onStack = r.members.size() - base;
  void* items = nullptr;
  std::size_t count = 0;
  if (onStack > 0 && onStack <= kPairwiseKeyCheck) {
    // The repeated-key check writes the kept members straight into the
    // arena, which saves a second copy; the room of dropped ones goes back.
    const std::size_t room = onStack * sizeof(JsonMember);
    JsonMember* to = static_cast<JsonMember*>(r.arena.allocate(room));
    count = copyUniqueKeys(to, first, onStack);
    r.arena.shrinkLatest(to, room, count * sizeof(JsonMember));
    items = to;
  } else if (onStack > 0) {
    count = dropRepeatedKeys(r, first, onStack);
    items = r.arena.allocate(count * sizeof(JsonMember));
    std::memcpy(items, first, count * sizeof(JsonMember));
  }
  r.members.cut(base);
  return valueWithItems(r, JsonKind::Object, items, count);
}

// Returns an array of the elements on the stack from `base` on, taking
// them off the stack.
JsonValue finishArray(JsonReader& r, std::size_t base) {
  std::size_t count = r.elements.size() - base;
  void* items = nullptr;
  if (count > 0) {
    items = r.arena.allocate(count * sizeof(JsonValue));
    std::memcpy(items, r.elements.data() + base, count * sizeof(JsonValue));
  }
  r.elements.cut(base);
  return valueWithItems(r, JsonKind::Array, items, count);
}

JsonValue readValue(JsonReader& r, std::int64_t depth);

// Passes `literal` ("true", "false" or "null") when it stands as a whole
// name at the reader position; returns whether it did.
inline bool passLiteral(JsonReader& r, std::string_view literal) {
  // An equality test of a known length compiles to a few compares; an
  // ordering compare would call memcmp.
  if (r.text.size() - r.pos < literal.size() ||
      std::memcmp(r.text.data() + r.pos, literal.data(), literal.size()) != 0)
    return false;
  std::size_t end = r.pos + literal.size();
  if (end < r.text.size() && hasClass(r.text[end], kNamePart)) return false;
  r.pos = end;
  return true;
}

// Passes the run of digits at `p`, appending them to `value` (modulo
// 2^64).
inline void passDigits(const char*& p, const char* end, std::uint64_t& value) {
  while (p < end && hasClass(*p, kDigit))
    value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
}

// Reads the number literal at the reader position when it is one of the
// common short forms, giving the value that readNumber and numberValue
// would: an integer of 1 to 18 digits, or a decimal of at most 19 digits
// with a point after at least one digit and an exponent of 1 to 3 digits,
// that exactDecimal converts. Returns false, with the reader where it
// stood, for every other literal and with either raw option on.
inline bool readShortNumber(JsonReader& r, JsonValue& value) {
  if (r.options.rawIntegers || r.options.rawFloats) return false;
  const char* const data = r.text.data();
  const char* const end = data + r.text.size();
  const char* p = data + r.pos;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  std::uint64_t mantissa = 0;
  passDigits(p, end, mantissa);
  const std::size_t integerDigits = static_cast<std::size_t>(p - digits);
  if (integerDigits == 0 || integerDigits > 18) return false;
  if (p == end || (*p != '.' && *p != 'e' && *p != 'E')) {
    const std::int64_t number = static_cast<std::int64_t>(mantissa);
    value = intValue(negative ? -number : number);
    r.pos = static_cast<std::size_t>(p - data);
    return true;
  }
  std::size_t fractionDigits = 0;
  if (*p == '.') {
    ++p;
    const char* const fraction = p;
    passDigits(p, end, mantissa);
    fractionDigits = static_cast<std::size_t>(p - fraction);
  }
  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponentNegative = false;
    if (p < end && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
    const char* const exponentStart = p;
    while (p < end && hasClass(*p, kDigit) && p - exponentStart < 4)
      exponent = exponent * 10 + (*p++ - '0');
    const std::ptrdiff_t exponentDigits = p - exponentStart;
    if (exponentDigits == 0 || exponentDigits > 3) return false;
    if (exponentNegative) exponent = -exponent;
  }
  if (integerDigits + fractionDigits > 19 || mantissa == 0) return false;
  const double magnitude = exactDecimal(
      mantissa, exponent - static_cast<std::int64_t>(fractionDigits));
  if (!(magnitude > 0)) return false;
  value = JsonValue{};
  value.kind = JsonKind::Float;
  value.floatValue = negative ? -magnitude : magnitude;
  r.pos = static_cast<std::size_t>(p - data);
  return true;
}

// Returns the value at `depth` whose first byte, `byte` (-1 at the end),
// stands at the reader position. Scalars are read here; objects, arrays and
// whatever is no value go to readValue. Inlined into its callers: a call
// per value, with its saved registers, cost more than the code it repeats.
[[gnu::always_inline]] inline JsonValue readMember(JsonReader& r,
                                                   std::int64_t depth,
                                                   int byte) {
  if (byte == '"') {
    std::string_view bytes;
    if (!readPlainString(r, bytes)) {
      readString(r);
      // An unterminated string ends the text: readValue fails there.
      if (r.token != Token::String) return readValue(r, depth);
      bytes = r.tokenText;
    }
    return valueWithItems(r, JsonKind::String, bytes.data(), bytes.size());
  }
  if (byte == '-' || byte == '.' || (byte >= '0' && byte <= '9')) {
    JsonValue number;
    if (readShortNumber(r, number)) return number;
    readNumber(r);
    return numberValue(r);
  }
  JsonValue value;
  if (byte == 't' && passLiteral(r, "true")) {
    value.kind = JsonKind::Bool;
    value.boolValue = true;
    return value;
  }
  if (byte == 'f' && passLiteral(r, "false")) {
    value.kind = JsonKind::Bool;
    return value;
  }
  if (byte == 'n' && passLiteral(r, "null")) return value;
  return readValue(r, depth);
}

// Reads the token at the reader position, which is not the one required,
// and fails through requireToken.
void failRequired(JsonReader& r, Token wanted, std::string_view expected) {
  readToken(r);
  requireToken(r, wanted, expected);
}

// Reads an object or an array (or fails) at `depth`; the reader stands
// before its first token. Every nested level runs in its own call and
// frame. The reader position is kept in a local between the calls that
// need it in the reader, so that the punctuation between values is passed
// without a round trip through memory.
JsonValue readValue(JsonReader& r, std::int64_t depth) {
  LSR_FRAME();
  const std::string_view text = r.text;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = r.pos;
  // Passes blanks and comments; returns the byte at `pos`, or -1 at the
  // end of the text.
  auto next = [&]() -> int {
    if (pos >= size) return -1;
    const char byte = data[pos];
    if (!hasClass(byte, kBlankStart)) return static_cast<unsigned char>(byte);
    r.pos = pos;
    skipBlanksAndComments(r);
    pos = r.pos;
    return pos >= size ? -1 : static_cast<unsigned char>(data[pos]);
  };
  int byte = next();
  if (byte == '{') {
    r.pos = ++pos;
    if (depth > kMaxDepth) {
      LSR_LINE();
      failExpected(r, "}");
    }
    const std::size_t base = r.members.size();
    byte = next();
    while (byte != '}') {
      r.pos = pos;
      if (byte != '"') {
        readToken(r);
        LSR_LINE();
        failExpected(r, "string literal as key");
      }
      std::string_view key;
      const std::size_t keyEnd = plainRunEnd(text, pos + 1);
      if (keyEnd < size && data[keyEnd] == '"') {
        key = std::string_view(data + pos + 1, keyEnd - pos - 1);
        pos = keyEnd + 1;
      } else {
        readString(r);
        if (r.token != Token::String) {
          LSR_LINE();
          failExpected(r, "string literal as key");
        }
        key = r.tokenText;
        pos = r.pos;
      }
      if (next() != ':') {
        r.pos = pos;
        LSR_LINE();
        failRequired(r, Token::Colon, ":");
      }
      ++pos;
      byte = next();
      r.pos = pos;
      r.members.makeRoom();
      LSR_LINE();
      const JsonValue member = readMember(r, depth + 1, byte);
      pos = r.pos;
      JsonMember* slot = r.members.push();
      slot->key = key;
      slot->value = member;
      byte = next();
      if (byte != ',') break;
      ++pos;
      byte = next();
    }
    r.pos = pos;
    if (byte != '}') {
      LSR_LINE();
      failRequired(r, Token::CurlyClose, "}");
    }
    ++r.pos;
    return finishObject(r, base);
  }
  if (byte == '[') {
    r.pos = ++pos;
    if (depth > kMaxDepth) {
      LSR_LINE();
      failExpected(r, "]");
    }
    const std::size_t base = r.elements.size();
    byte = next();
    while (byte != ']') {
      r.pos = pos;
      r.elements.makeRoom();
      LSR_LINE();
      const JsonValue element = readMember(r, depth + 1, byte);
      *r.elements.push() = element;
      pos = r.pos;
      byte = next();
      if (byte != ',') break;
      ++pos;
      byte = next();
    }
    r.pos = pos;
    if (byte != ']') {
      LSR_LINE();
      failRequired(r, Token::BracketClose, "]");
    }
    ++r.pos;
    return finishArray(r, base);
  }
  r.pos = pos;
  readToken(r);
  LSR_LINE();
  failExpected(r, "{");
}

}  // namespace

JsonDocument parseJson(std::string_view text, std::string_view streamName,
                       JsonReadOptions options) {
  LSR_FRAME();
  // Nothing after the first NUL byte is ever read.
  const void* nul =
      text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul)
    text = text.substr(0, static_cast<std::size_t>(
                              static_cast<const char*>(nul) - text.data()));
  // The tree of a typical document takes about twice as many bytes as its
  // text; pages of the first block that are never used are never touched.
  JsonDocument document{JsonValue{}, JsonArena(text.size() * 2)};
  JsonReader r{.text = text,
               .streamName = streamName,
               .options = options,
               .arena = document.arena};
  if (text.starts_with("\xEF\xBB\xBF")) r.pos = r.lineStart = 3;
  LSR_LINE();
  document.root = readMember(r, 0, nextByte(r));
  if (nextByte(r) != -1) {
    readToken(r);
    LSR_LINE();
    failExpected(r, "EOF");
  }
  return document;
}

}  // namespace lsr
