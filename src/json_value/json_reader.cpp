// The JSON reader: one pass over the text with a cursor, line and column
// tracked as it goes.
//
// Values are read straight from the bytes, each by the reader of its kind
// and chosen by its first byte after blanks and comments. Where the text
// does not fit, the token that stands there is read as a token, so that
// the error names the position right after it, as a reader with one token
// of lookahead would. Each kind of token has one scanner, which both ways
// of reading use: blanks and comments, strings, numbers, names.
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
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "element_tree/ascii.h"
#include "json_value/json_number.h"
#include "json_value/json_runs.h"
#include "json_value/json_storage.h"
#include "json_value/json_value.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

using detail::JsonNumberParts;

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
  kNumberStart = 1,  // a minus sign, a point or a digit
  kNameStart = 4,
  kNamePart = 8,
  kBlankStart = 32,  // may begin blanks or a comment
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    std::uint8_t c = 0;
    bool digit = byte >= '0' && byte <= '9';
    bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (digit || byte == '-' || byte == '.') c |= kNumberStart;
    if (digit) c |= kNamePart;
    if (letter || byte == '_') c |= kNameStart | kNamePart;
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' ||
        byte == '/')
      c |= kBlankStart;
    classes[byte] = c;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

bool hasClass(int byte, std::uint8_t mask) {
  return (kByteClasses[static_cast<unsigned char>(byte)] & mask) != 0;
}

// Returns the end of the plain run of a string literal at or after `from`:
// the position of the first quote, backslash or line break (or the size of
// the text).
inline std::size_t plainRunEnd(std::string_view text, std::size_t from) {
  return detail::runEnd<false, '"', '\\', '\r', '\n'>(text, from);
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
  // The token that readToken read last: where the text does not fit.
  Token token = Token::End;
  std::string_view streamName;
  JsonReadOptions options;
  JsonArena& arena;
  ItemStack<JsonValue> elements{};        // of the open arrays, innermost last
  ItemStack<JsonMember> members{};        // of the open objects, innermost last
  std::vector<std::uint32_t> keySlots{};  // repeated-key check of an object
};

// Passes the line break (CR LF, CR or LF) at `pos`; returns the position
// after it.
std::size_t passLineBreak(JsonReader& r, std::size_t pos) {
  const std::string_view text = r.text;
  pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n'
             ? 2
             : 1;
  ++r.line;
  r.lineStart = pos;
  return pos;
}

// The blank skipper: passes the blanks, line breaks and comments from
// `pos` on; returns the position of the first byte that is none of them
// (or the size of the text). An unterminated block comment simply ends
// with the text.
std::size_t skipBlanks(JsonReader& r, std::size_t pos) {
  const std::string_view text = r.text;
  const std::size_t size = text.size();
  while (pos < size) {
    const char byte = text[pos];
    if (byte == ' ' || byte == '\t') {
      ++pos;
    } else if (byte == '\r' || byte == '\n') {
      pos = passLineBreak(r, pos);
    } else if (byte == '/' && pos + 1 < size && text[pos + 1] == '/') {
      pos += 2;
      while (pos < size && text[pos] != '\r' && text[pos] != '\n') ++pos;
      if (pos < size) pos = passLineBreak(r, pos);
    } else if (byte == '/' && pos + 1 < size && text[pos + 1] == '*') {
      pos += 2;
      while (pos < size) {
        const char inside = text[pos];
        if (inside == '\r' || inside == '\n') {
          pos = passLineBreak(r, pos);
        } else if (inside == '*') {
          ++pos;
          if (pos < size && text[pos] == '/') {
            ++pos;
            break;
          }
        } else {
          ++pos;
        }
      }
    } else {
      break;
    }
  }
  return pos;
}

// Passes blanks and comments at `pos` in `text` (the reader's text, which
// the caller holds); returns the byte then at `pos`, or -1 at the end of
// the text. Inlined: most values are not preceded by blanks.
[[gnu::always_inline]] inline int nextByte(JsonReader& r, std::string_view text,
                                           std::size_t& pos) {
  if (pos >= text.size()) return -1;
  const char byte = text[pos];
  if (!hasClass(byte, kBlankStart)) return static_cast<unsigned char>(byte);
  pos = skipBlanks(r, pos);
  return pos >= text.size() ? -1 : static_cast<unsigned char>(text[pos]);
}

// Reads four hex digits at `pos` into a 16-bit unit, passing them. Returns
// -1, with `pos` on the offending byte, when a byte that is not a hex digit
// (or the end of the text) comes first.
int readHexUnit(std::string_view text, std::size_t& pos) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = pos < text.size() ? hexDigitValue(text[pos]) : -1;
    if (digit < 0) return -1;
    unit = (unit << 4) | digit;
    ++pos;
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

// Decodes a UTF-16 escape whose four digits start at `pos` to `out`,
// passing it; returns the end of what was written, or nullptr when the
// escape is malformed: the string token then ends where `pos` stands.
char* readUtf16Escape(std::string_view text, std::size_t& pos, char* out) {
  const int unit = readHexUnit(text, pos);
  if (unit < 0) return nullptr;
  std::uint32_t codePoint = static_cast<std::uint32_t>(unit);
  if ((unit & 0xFC00) == 0xD800) {
    if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
      return nullptr;
    pos += 2;
    const int low = readHexUnit(text, pos);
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
    const char byte = text[from];
    if (byte == '"') return from;
    from += byte == '\\' ? 2 : 1;
  }
}

// Decodes the string literal's content from `pos`, which stands on a
// backslash or a line break, to `out`, the end of its bytes so far,
// leaving `pos` after the literal (at the end of the text when the text
// ends first). Returns the end of the decoded bytes; `closed` tells
// whether the token is a string (false: the text ended first).
char* decodeString(JsonReader& r, std::size_t& pos, char* out, bool& closed) {
  const std::string_view text = r.text;
  closed = true;
  while (true) {
    if (pos >= text.size()) {
      closed = false;
      return out;
    }
    const char byte = text[pos];
    if (byte == '"') {
      ++pos;
      return out;
    }
    if (byte == '\r' || byte == '\n') {
      // CR LF inside a string gives the single byte CR.
      *out++ = byte;
      pos = passLineBreak(r, pos);
    } else {
      // A backslash.
      const int escaped = pos + 1 < text.size()
                              ? static_cast<unsigned char>(text[pos + 1])
                              : -1;
      char appended = 0;
      bool shortEscape = true;
      switch (escaped) {
        case '"':
        case '\'':
        case '/':
        case '\\': appended = static_cast<char>(escaped); break;
        case 'b': appended = '\x08'; break;
        case 'f': appended = '\x0C'; break;
        case 'n': appended = '\x0A'; break;
        case 'r': appended = '\x0D'; break;
        case 't': appended = '\x09'; break;
        case 'v': appended = '\x0B'; break;
        case 'u': {
          pos += 2;
          char* const end = readUtf16Escape(text, pos, out);
          // A malformed escape ends the token, which is still a string.
          if (end == nullptr) return out;
          out = end;
          shortEscape = false;
          break;
        }
        default:
          // Not an escape: the backslash stays, and the byte after it is
          // read as ordinary string content.
          *out++ = '\\';
          ++pos;
          shortEscape = false;
          break;
      }
      if (shortEscape) {
        *out++ = appended;
        pos += 2;
      }
    }
    const std::size_t runStart = pos;
    pos = plainRunEnd(text, pos);
    std::memcpy(out, text.data() + runStart, pos - runStart);
    out += pos - runStart;
  }
}

// Reads the rest of the string literal whose bytes begin at `start`,
// decoded into the arena; `pos` is the end of its plain run, a backslash
// or a line break. Returns what readString returns.
[[gnu::noinline]] bool readDecodedString(JsonReader& r, std::size_t start,
                                         std::size_t& pos,
                                         std::string_view& bytes) {
  const std::string_view text = r.text;
  // The decoded bytes are never more than the bytes they come from: when
  // the rest of the text fits in the arena's block, it is room enough and
  // the closing quote need not be looked for first.
  const std::size_t rest = text.size() - start;
  const std::size_t room =
      r.arena.fitsInBlock(rest) ? rest : closingQuote(text, pos) - start;
  char* const first = static_cast<char*>(r.arena.allocate(room));
  std::memcpy(first, text.data() + start, pos - start);
  bool closed = true;
  char* const end = decodeString(r, pos, first + (pos - start), closed);
  const std::size_t size = static_cast<std::size_t>(end - first);
  r.arena.shrinkLatest(first, room, size);
  bytes = std::string_view(first, size);
  return closed;
}

// The string scanner: reads the string literal whose opening quote stands
// at `pos`, leaving `pos` after it. Returns true, with its bytes in `bytes`
// (a view into the text when nothing needed decoding, else decoded into
// the arena), for a string token, including one that a malformed \u
// escape ends early; false, with `pos` at the end of the text, for a
// literal that the text ends first (an invalid token). Inlined: most
// strings are one plain run.
[[gnu::always_inline]] inline bool readString(JsonReader& r, std::size_t& pos,
                                              std::string_view& bytes) {
  const std::string_view text = r.text;
  const std::size_t start = pos + 1;
  pos = plainRunEnd(text, start);
  if (pos < text.size() && text[pos] == '"') {
    bytes = text.substr(start, pos - start);
    ++pos;
    return true;
  }
  if (pos >= text.size()) return false;
  return readDecodedString(r, start, pos, bytes);
}

// The name scanner: reads the name (letters, digits, underscores) at `pos`,
// which stands on a letter or an underscore, leaving `pos` after it.
// Returns its token: True, False, Null or Invalid.
[[gnu::always_inline]] inline Token readName(std::string_view text,
                                             std::size_t& pos) {
  const std::size_t start = pos++;
  while (pos < text.size() && hasClass(text[pos], kNamePart)) ++pos;
  const std::string_view name = text.substr(start, pos - start);
  return name == "true"    ? Token::True
         : name == "false" ? Token::False
         : name == "null"  ? Token::Null
                           : Token::Invalid;
}

// Returns the parts of the number literal at `pos` (on a minus sign, a
// point or a digit), leaving `pos` after it.
[[gnu::always_inline]] inline JsonNumberParts readNumber(std::string_view text,
                                                         std::size_t& pos) {
  const JsonNumberParts number =
      detail::scanJsonNumber(text.data() + pos, text.data() + text.size());
  pos = static_cast<std::size_t>(number.end - text.data());
  return number;
}

// Reads the token at the reader position, after blanks and comments, and
// leaves the reader after it. Values are read straight from the bytes;
// tokens are read as such only where the text does not fit, so that the
// error names the position right after the token that did not fit.
void readToken(JsonReader& r) {
  const std::string_view text = r.text;
  std::size_t pos = r.pos;
  const int byte = nextByte(r, text, pos);
  Token token = Token::Invalid;
  if (byte < 0) {
    token = Token::End;
  } else if (kPunctuation[static_cast<unsigned char>(byte)] !=
             Token::NotPunctuation) {
    token = kPunctuation[static_cast<unsigned char>(byte)];
    ++pos;
  } else if (byte == '"') {
    std::string_view bytes;
    token = readString(r, pos, bytes) ? Token::String : Token::Invalid;
  } else if (hasClass(byte, kNumberStart)) {
    token = readNumber(text, pos).isFloat ? Token::Float : Token::Int;
  } else if (hasClass(byte, kNameStart)) {
    token = readName(text, pos);
  } else {
    ++pos;
  }
  r.token = token;
  r.pos = pos;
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

// Reads the token at the reader position, which is not the one required,
// and fails through requireToken.
void failRequired(JsonReader& r, Token wanted, std::string_view expected) {
  readToken(r);
  requireToken(r, wanted, expected);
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

// Returns a raw number holding the literal of `number` as the grammar
// reads it: a leading point as "0.", so that the bytes are then built in
// the arena; otherwise a view into the text.
JsonValue rawNumber(JsonReader& r, const JsonNumberParts& number) {
  std::string_view literal(number.start,
                           static_cast<std::size_t>(number.end - number.start));
  if (number.leadingPoint) {
    const std::size_t sign = number.negative ? 1 : 0;
    char* bytes = static_cast<char*>(r.arena.allocate(literal.size() + 1));
    std::memcpy(bytes, literal.data(), sign);
    bytes[sign] = '0';
    std::memcpy(bytes + sign + 1, literal.data() + sign, literal.size() - sign);
    literal = std::string_view(bytes, literal.size() + 1);
  }
  JsonValue value =
      valueWithItems(r, JsonKind::String, literal.data(), literal.size());
  value.unquoted = true;
  return value;
}

// Returns the value of `number` where the quick conversion gave none or a
// raw option is on: the raw options keep the literal as text, every other
// literal takes the careful conversion.
[[gnu::noinline]] JsonValue numberValue(JsonReader& r,
                                        const JsonNumberParts& number) {
  if (number.isFloat ? r.options.rawFloats : r.options.rawIntegers)
    return rawNumber(r, number);
  const JsonValue value = detail::carefulJsonNumber(number);
  if (value.kind == JsonKind::String) return rawNumber(r, number);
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
JsonValue readObject(JsonReader& r, std::int64_t depth);
JsonValue readArray(JsonReader& r, std::int64_t depth);

// Fails with "{": what stands at the reader position is no value. Its
// frame, like those of readObject and readArray, bears the name of
// readValue, whose part it is: a failure's chain holds one such frame per
// value being read. Scalars, which cannot fail, open none.
[[noreturn]] void failNotAValue(JsonReader& r) {
  LSR_FRAME_NAMED("readValue");
  readToken(r);
  LSR_LINE();
  failExpected(r, "{");
}

// Returns the value at `depth` whose first byte, `byte` (-1 at the end),
// stands at the reader position, leaving the reader after it. Inlined
// into its callers: a call per value, with its saved registers, cost more
// than the code it repeats.
[[gnu::always_inline]] inline JsonValue readValue(JsonReader& r,
                                                  std::int64_t depth,
                                                  int byte) {
  const std::string_view text = r.text;
  std::size_t pos = r.pos;
  if (byte == '"') {
    std::string_view bytes;
    const bool closed = readString(r, pos, bytes);
    r.pos = pos;
    if (!closed) failNotAValue(r);
    return valueWithItems(r, JsonKind::String, bytes.data(), bytes.size());
  }
  if (hasClass(byte, kNumberStart)) {
    const JsonNumberParts number = readNumber(text, pos);
    r.pos = pos;
    JsonValue value;
    if (!r.options.rawIntegers && !r.options.rawFloats &&
        detail::quickJsonNumber(number, value))
      return value;
    return numberValue(r, number);
  }
  if (byte == '{') return readObject(r, depth);
  if (byte == '[') return readArray(r, depth);
  if (hasClass(byte, kNameStart)) {
    const Token name = readName(text, pos);
    JsonValue value;
    if (name == Token::True || name == Token::False) {
      value.kind = JsonKind::Bool;
      value.boolValue = name == Token::True;
      r.pos = pos;
      return value;
    }
    if (name == Token::Null) {
      r.pos = pos;
      return value;
    }
  }
  failNotAValue(r);
}

// Reads the items of the object or array whose opening byte the reader has
// passed, and its closing byte `close`. `readItem(pos, byte)` reads one
// item whose first byte `byte` stands at `pos` and leaves `pos` after it.
// A comma after an item leads to the next one, or to the closing byte; two
// items without a comma between them end the list, and the closing byte is
// then required: anything else fails through requireToken with `expected`.
// The reader position is kept in a local between the calls that need it
// in the reader, so that the punctuation between items is passed without
// a round trip through memory.
template <typename ReadItem>
[[gnu::always_inline]] inline void readItems(JsonReader& r, char close,
                                             Token closeToken,
                                             std::string_view expected,
                                             ReadItem readItem) {
  const std::string_view text = r.text;
  std::size_t pos = r.pos;
  int byte = nextByte(r, text, pos);
  while (byte != close) {
    readItem(pos, byte);
    byte = nextByte(r, text, pos);
    if (byte != ',') break;
    ++pos;
    byte = nextByte(r, text, pos);
  }
  r.pos = pos;
  if (byte != close) {
    LSR_LINE();
    failRequired(r, closeToken, expected);
  }
  ++r.pos;
}

// Reads the object whose opening brace stands at the reader position, at
// `depth`, or fails. Every nested level runs in its own call and frame.
JsonValue readObject(JsonReader& r, std::int64_t depth) {
  LSR_FRAME_NAMED("readValue");
  ++r.pos;
  if (depth > kMaxDepth) {
    LSR_LINE();
    failExpected(r, "}");
  }
  const std::string_view text = r.text;
  const std::size_t base = r.members.size();
  readItems(r, '}', Token::CurlyClose, "}", [&](std::size_t& pos, int byte) {
    std::string_view key;
    r.pos = pos;
    if (byte != '"') {
      readToken(r);
      LSR_LINE();
      failExpected(r, "string literal as key");
    }
    if (!readString(r, pos, key)) {
      r.pos = pos;
      LSR_LINE();
      failExpected(r, "string literal as key");
    }
    if (nextByte(r, text, pos) != ':') {
      r.pos = pos;
      LSR_LINE();
      failRequired(r, Token::Colon, ":");
    }
    ++pos;
    const int first = nextByte(r, text, pos);
    r.pos = pos;
    r.members.makeRoom();
    LSR_LINE();
    const JsonValue value = readValue(r, depth + 1, first);
    pos = r.pos;
    JsonMember* slot = r.members.push();
    slot->key = key;
    slot->value = value;
  });
  return finishObject(r, base);
}

// Reads the array whose opening bracket stands at the reader position, at
// `depth`, or fails. Every nested level runs in its own call and frame.
JsonValue readArray(JsonReader& r, std::int64_t depth) {
  LSR_FRAME_NAMED("readValue");
  ++r.pos;
  if (depth > kMaxDepth) {
    LSR_LINE();
    failExpected(r, "]");
  }
  const std::size_t base = r.elements.size();
  readItems(r, ']', Token::BracketClose, "]", [&](std::size_t& pos, int byte) {
    r.pos = pos;
    r.elements.makeRoom();
    LSR_LINE();
    const JsonValue element = readValue(r, depth + 1, byte);
    *r.elements.push() = element;
    pos = r.pos;
  });
  return finishArray(r, base);
}

}  // namespace

JsonValue detail::carefulJsonNumber(const JsonNumberParts& number) {
  JsonValue value;
  if (!number.isFloat) {
    std::int64_t integer = 0;
    // A lone minus sign converts no more than a value out of range.
    const auto result = std::from_chars(number.start, number.end, integer);
    if (result.ec != std::errc() || result.ptr != number.end) {
      value.kind = JsonKind::String;
      value.unquoted = true;
      return value;
    }
    value.kind = JsonKind::Int;
    value.intValue = integer;
    return value;
  }
  if (number.exponentMark && number.exponentDigits == 0) {
    value.kind = JsonKind::String;
    value.unquoted = true;
    return value;
  }
  value.kind = JsonKind::Float;
  // Where the first non-zero digit stands relative to the point: the value
  // lies in [10^(magnitude-1), 10^magnitude) before the exponent applies.
  const char* const integer = number.start + (number.negative ? 1 : 0);
  const char* const fraction = integer + number.integerDigits + 1;
  std::int64_t magnitude = 0;
  bool allZero = true;
  for (std::size_t i = 0; i < number.integerDigits && allZero; ++i) {
    if (integer[i] != '0') {
      allZero = false;
      magnitude = static_cast<std::int64_t>(number.integerDigits - i);
    }
  }
  for (std::size_t i = 0; i < number.fractionDigits && allZero; ++i) {
    if (fraction[i] != '0') {
      allZero = false;
      magnitude = -static_cast<std::int64_t>(i);
    }
  }
  if (allZero) {
    // A zero keeps the literal's sign unless its exponent, corrected by the
    // digits after the point, is beyond 999 in magnitude.
    const std::int64_t corrected =
        number.exponent - static_cast<std::int64_t>(number.fractionDigits);
    value.floatValue =
        number.negative && corrected <= 999 && corrected >= -999 ? -0.0 : 0.0;
    return value;
  }
  // A leading point is read as the decimal conversion reads it, as "0.".
  const auto result = std::from_chars(
      number.start, number.end, value.floatValue, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    const bool tooLarge = magnitude + number.exponent > 0;
    const double beyond =
        tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
    value.floatValue = number.negative ? -beyond : beyond;
  }
  return value;
}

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
  const int first = nextByte(r, text, r.pos);
  document.root = readValue(r, 0, first);
  if (nextByte(r, text, r.pos) != -1) {
    readToken(r);
    LSR_LINE();
    failExpected(r, "EOF");
  }
  return document;
}

}  // namespace lsr
